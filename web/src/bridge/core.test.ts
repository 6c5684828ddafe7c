import { describe, expect, it } from "vitest";
import { Channel, invoke, listen } from "./core";
import { useFakeNative } from "./fakeNative";

const fake = useFakeNative();

describe("invoke", () => {
  it("sends an empty object without arguments, and raw bytes as they are", async () => {
    await invoke("detect_adobe_hosts");
    const bytes = new Uint8Array([0, 1, 255]);
    await invoke("detect_adobe_hosts", bytes);
    expect(fake().sent).toEqual([
      { cmd: "detect_adobe_hosts", wire: "{}" },
      { cmd: "detect_adobe_hosts", wire: bytes },
    ]);
  });

  it("fails plainly when the page runs without the native side", async () => {
    delete window.__ZERKAVO_BRIDGE__;
    await expect(invoke("detect_adobe_hosts")).rejects.toThrow("the native bridge is not available");
  });
});

describe("listen", () => {
  it("delivers whole events to its handler until the subscription ends", async () => {
    fake().answer = async (cmd) => (cmd === "plugin:event|listen" ? 3 : null);
    const events: unknown[] = [];
    const stop = await listen<number>("custom", (event) => events.push(event));
    const handler = JSON.parse(fake().sent[0].wire as string).handler;
    fake().dispatch(handler, { event: "custom", id: 3, payload: 1 });
    await stop();
    fake().dispatch(handler, { event: "custom", id: 3, payload: 2 });
    expect(events).toEqual([{ event: "custom", id: 3, payload: 1 }]);
  });
});

describe("Channel", () => {
  it("travels as its id and hands messages over once each, in the order sent", async () => {
    const received: string[] = [];
    const channel = new Channel<string>((message) => received.push(message));
    await invoke("plugin:updater|download_and_install", { onEvent: channel });
    expect(fake().sent[0].wire).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);

    fake().dispatch(channel.id, { index: 1, message: "second" });
    expect(received).toEqual([]);
    fake().dispatch(channel.id, { index: 0, message: "first" });
    fake().dispatch(channel.id, { index: 2, message: "third" });
    fake().dispatch(channel.id, { index: 0, message: "first again" });
    expect(received).toEqual(["first", "second", "third"]);
  });
});
