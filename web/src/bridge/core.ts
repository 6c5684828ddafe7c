// The page side of the native bridge: the only module that knows how calls travel.
// The native shell injects `window.__ZERKAVO_BRIDGE__` before any page script runs.

export interface NativeBridge {
  // Sends one call; settles with the decoded answer or rejects with the one error text.
  invoke(cmd: string, args: unknown): Promise<unknown>;
  // Registers a page function the native side may call with JSON data; returns its id.
  registerCallback(callback: (data: unknown) => void, once: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __ZERKAVO_BRIDGE__?: NativeBridge;
  }
}

function native(): NativeBridge {
  const bridge = window.__ZERKAVO_BRIDGE__;
  if (!bridge) throw new Error("the native bridge is not available");
  return bridge;
}

export type InvokeArgs = Record<string, unknown> | Uint8Array;

export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return (await native().invoke(cmd, args)) as T;
}

export function transformCallback<T>(callback: (data: T) => void, once = false): number {
  return native().registerCallback(callback as (data: unknown) => void, once);
}

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// Settles with the answer of the unlisten command (null).
export type UnlistenFn = () => Promise<null>;

// Page-side listeners by event name and subscription id, so an ended subscription stops
// delivering at once, even before the native side has confirmed it.
const listeners = new Map<string, Map<number, number>>();

export async function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  let active = true;
  const callbackId = transformCallback<BridgeEvent<T>>((delivered) => {
    if (active) handler(delivered);
  });
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId });
  } catch (error) {
    native().unregisterCallback(callbackId);
    throw error;
  }
  let byId = listeners.get(event);
  if (!byId) {
    byId = new Map();
    listeners.set(event, byId);
  }
  byId.set(eventId, callbackId);
  return () => {
    active = false;
    return unlisten(event, eventId);
  };
}

export async function unlisten(event: string, eventId: number): Promise<null> {
  const byId = listeners.get(event);
  const callbackId = byId?.get(eventId);
  if (byId && callbackId !== undefined) {
    byId.delete(eventId);
    native().unregisterCallback(callbackId);
  }
  return invoke<null>("plugin:event|unlisten", { event, eventId });
}

// A stream of messages from one native command, each delivered once and in the order sent.
// Passed as a member of the command's arguments; it travels as "__CHANNEL__:<id>".
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #next = 0;
  #pending = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback<{ index: number; message: T }>(({ index, message }) => {
      this.#pending.set(index, message);
      while (this.#pending.has(this.#next)) {
        const ready = this.#pending.get(this.#next) as T;
        this.#pending.delete(this.#next);
        this.#next += 1;
        this.onmessage(ready);
      }
    });
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
