import { describe, expect, it } from "vitest";
import { useFakeNative } from "./fakeNative";
import { getVersion } from "./shell";

const fake = useFakeNative();

describe("the shell's commands", () => {
  it("reads the version through the app group", async () => {
    fake().answer = async (cmd) => (cmd === "plugin:app|version" ? "0.3.13" : null);
    await expect(getVersion()).resolves.toBe("0.3.13");
    expect(fake().sent).toEqual([{ cmd: "plugin:app|version", wire: "{}" }]);
  });
});
