#include "shell/bridge_script.hpp"

#include <algorithm>
#include <cctype>

#include "error/fatal.hpp"

namespace zerkavo::shell {

namespace {

// Runs before any script of the document. It keeps its own references to what it relies on, so
// a page script that replaces JSON or the handler later cannot step into the channel.
constexpr std::string_view SCRIPT_HEAD = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zerkavo;
  if (!handler || Object.prototype.hasOwnProperty.call(window, "__ZERKAVO_BRIDGE__")) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const random = crypto.getRandomValues.bind(crypto);
  const key = ")js";

constexpr std::string_view SCRIPT_TAIL = R"js(";
  const callbacks = new Map();
  // A call the native side drops is never settled.
  const never = new Promise(() => {});

  function newCallbackId() {
    // Random, so a callback of an earlier document can never be mistaken for one of this one.
    const words = random(new Uint32Array(2));
    return (words[0] & 0x1fffff) * 0x100000000 + words[1] || 1;
  }

  const toBase64 = btoa;
  const fromCharCode = String.fromCharCode;
  function base64(bytes) {
    let binary = "";
    for (let start = 0; start < bytes.length; start += 0x8000) {
      binary += fromCharCode.apply(null, bytes.subarray(start, start + 0x8000));
    }
    return toBase64(binary);
  }

  function message(cmd, args) {
    const call = { cmd: String(cmd), key };
    if (args instanceof Uint8Array) {
      call.bytes = base64(args);
    } else if (args instanceof ArrayBuffer) {
      call.bytes = base64(new Uint8Array(args));
    } else {
      const text = stringify(args === undefined ? {} : args);
      call.json = text === undefined ? "{}" : text;
    }
    return call;
  }

  const bridge = Object.freeze({
    invoke(cmd, args) {
      return post(message(cmd, args)).then((answer) => {
        if (typeof answer !== "string") return never;
        const settled = parse(answer);
        if (settled.ok) return settled.value;
        throw settled.error;
      });
    },
    registerCallback(callback, once) {
      let id = newCallbackId();
      while (callbacks.has(id)) id = newCallbackId();
      callbacks.set(id, { callback, once: Boolean(once) });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    dispatch(id, text) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.callback(parse(text));
    },
  });
  Object.defineProperty(window, "__ZERKAVO_BRIDGE__", { value: bridge, enumerable: false, writable: false, configurable: false });
})();
)js";

}  // namespace

std::string bridge_init_script(std::string_view invoke_key) {
  if (invoke_key.empty() || !std::ranges::all_of(invoke_key, [](unsigned char c) { return std::isxdigit(c); })) {
    zerkavo::fatal("the invoke key is not hexadecimal text");
  }
  std::string script(SCRIPT_HEAD);
  script += invoke_key;
  script += SCRIPT_TAIL;
  return script;
}

}  // namespace zerkavo::shell
