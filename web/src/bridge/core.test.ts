import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, getVersion, invoke, listen } from "./core";
import { FakeNative } from "./fakeNative";

let native: FakeNative;

beforeEach(() => {
  native = new FakeNative();
  vi.stubGlobal("window", { __ZERKAVO_BRIDGE__: native });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("invoke", () => {
  it("sends an empty object without arguments, and raw bytes as they are", async () => {
    await invoke("detect_adobe_hosts");
    const bytes = new Uint8Array([0, 1, 255]);
    await invoke("detect_adobe_hosts", bytes);
    expect(native.sent).toEqual([
      { cmd: "detect_adobe_hosts", wire: "{}" },
      { cmd: "detect_adobe_hosts", wire: bytes },
    ]);
  });

  it("reads the version through the app group", async () => {
    native.answer = async (cmd) => (cmd === "plugin:app|version" ? "0.3.13" : null);
    await expect(getVersion()).resolves.toBe("0.3.13");
    expect(native.sent).toEqual([{ cmd: "plugin:app|version", wire: "{}" }]);
  });

  it("fails plainly when the page runs without the native side", async () => {
    vi.stubGlobal("window", {});
    await expect(invoke("detect_adobe_hosts")).rejects.toThrow("the native bridge is not available");
  });
});

describe("listen", () => {
  it("delivers whole events to its handler until the subscription ends", async () => {
    native.answer = async (cmd) => (cmd === "plugin:event|listen" ? 3 : null);
    const events: unknown[] = [];
    const stop = await listen<number>("custom", (event) => events.push(event));
    const handler = JSON.parse(native.sent[0].wire as string).handler;
    native.dispatch(handler, { event: "custom", id: 3, payload: 1 });
    await stop();
    native.dispatch(handler, { event: "custom", id: 3, payload: 2 });
    expect(events).toEqual([{ event: "custom", id: 3, payload: 1 }]);
  });
});

describe("Channel", () => {
  it("travels as its id and hands messages over once each, in the order sent", async () => {
    const received: string[] = [];
    const channel = new Channel<string>((message) => received.push(message));
    await invoke("plugin:updater|download_and_install", { onEvent: channel });
    expect(native.sent[0].wire).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);

    native.dispatch(channel.id, { index: 1, message: "second" });
    expect(received).toEqual([]);
    native.dispatch(channel.id, { index: 0, message: "first" });
    native.dispatch(channel.id, { index: 2, message: "third" });
    native.dispatch(channel.id, { index: 0, message: "first again" });
    expect(received).toEqual(["first", "second", "third"]);
  });
});
