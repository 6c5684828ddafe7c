// A stand-in for the native side in the page's unit tests: it records each call as the bridge
// would put it on the wire and answers through a function the test sets.
import { afterEach, beforeEach } from "vitest";
import type { NativeBridge } from "./core";

export interface SentCall {
  cmd: string;
  // The JSON text the native side receives, or the raw bytes.
  wire: string | Uint8Array;
}

type Answer = (cmd: string, args: unknown) => Promise<unknown>;

export class FakeNative implements NativeBridge {
  sent: SentCall[] = [];
  callbacks = new Map<number, { callback: (data: unknown) => void; once: boolean }>();
  answer: Answer = async () => null;
  #nextId = 1;

  invoke(cmd: string, args: unknown): Promise<unknown> {
    const wire = args instanceof Uint8Array ? args : (JSON.stringify(args) ?? "{}");
    this.sent.push({ cmd, wire });
    return this.answer(cmd, args);
  }

  registerCallback(callback: (data: unknown) => void, once: boolean): number {
    const id = this.#nextId++;
    this.callbacks.set(id, { callback, once });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  // What the native side does to deliver an event or a channel message.
  dispatch(id: number, data: unknown): void {
    const entry = this.callbacks.get(id);
    if (!entry) return;
    if (entry.once) this.callbacks.delete(id);
    entry.callback(JSON.parse(JSON.stringify(data)));
  }
}

// Puts a fresh fake in place of the native side before each test of the calling file; the
// returned function gives the current one.
export function useFakeNative(): () => FakeNative {
  let native = new FakeNative();
  beforeEach(() => {
    native = new FakeNative();
    window.__ZERKAVO_BRIDGE__ = native;
  });
  afterEach(() => {
    delete window.__ZERKAVO_BRIDGE__;
  });
  return () => native;
}
