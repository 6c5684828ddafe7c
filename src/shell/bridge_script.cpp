#include "shell/bridge_script.hpp"

#include <algorithm>
#include <cctype>

#include "error/fatal.hpp"

namespace zerkavo::shell {

namespace {

// Both halves run before any script of the document and keep their own references to what they
// rely on, so a page script that replaces JSON, CustomEvent or the event methods later cannot
// step into the channel. The page's half holds nothing a page script could not learn anyway.
constexpr std::string_view PAGE_SCRIPT = R"js((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__ZERKAVO_BRIDGE__")) return;
  const doc = document;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const random = crypto.getRandomValues.bind(crypto);
  const toBase64 = btoa;
  const fromCharCode = String.fromCharCode;
  const pending = new Map();
  const callbacks = new Map();

  function newId(taken) {
    // Random, so a callback of an earlier document can never be mistaken for one of this one.
    for (;;) {
      const words = random(new Uint32Array(2));
      const id = (words[0] & 0x1fffff) * 0x100000000 + words[1];
      if (id !== 0 && !taken.has(id)) return id;
    }
  }

  function base64(bytes) {
    let binary = "";
    for (let start = 0; start < bytes.length; start += 0x8000) {
      binary += fromCharCode.apply(null, bytes.subarray(start, start + 0x8000));
    }
    return toBase64(binary);
  }

  function callText(id, cmd, args) {
    if (args instanceof Uint8Array) return stringify({ id, cmd, bytes: base64(args) });
    if (args instanceof ArrayBuffer) return stringify({ id, cmd, bytes: base64(new Uint8Array(args)) });
    const json = stringify(args === undefined ? {} : args);
    return stringify({ id, cmd, json: json === undefined ? "{}" : json });
  }

  doc.addEventListener("zerkavo:answer", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const answer = parse(detail);
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    // A call the native side drops is never settled.
    if (typeof answer.reply !== "string") return;
    const settled = parse(answer.reply);
    if (settled.ok) call.resolve(settled.value);
    else call.reject(settled.error);
  });

  const bridge = Object.freeze({
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = newId(pending);
        const detail = callText(id, String(cmd), args);
        pending.set(id, { resolve, reject });
        dispatchEvent.call(doc, new Custom("zerkavo:call", { detail }));
      });
    },
    registerCallback(callback, once) {
      const id = newId(callbacks);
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

// Only this half knows the key; page scripts live in another world and never see its objects.
constexpr std::string_view CHANNEL_HEAD = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zerkavo;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const doc = document;
  const Custom = CustomEvent;
  const key = ")js";

constexpr std::string_view CHANNEL_TAIL = R"js(";

  function answer(id, reply) {
    const detail = stringify({ id, reply: typeof reply === "string" ? reply : null });
    doc.dispatchEvent(new Custom("zerkavo:answer", { detail }));
  }

  doc.addEventListener("zerkavo:call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    let call;
    try {
      call = parse(detail);
    } catch {
      return;
    }
    if (call === null || typeof call !== "object" || typeof call.cmd !== "string") return;
    const message = typeof call.bytes === "string"
      ? { cmd: call.cmd, key, bytes: call.bytes }
      : { cmd: call.cmd, key, json: typeof call.json === "string" ? call.json : "{}" };
    const id = call.id;
    post(message).then((reply) => answer(id, reply), () => answer(id, null));
  });
})();
)js";

}  // namespace

std::string_view bridge_page_script() { return PAGE_SCRIPT; }

std::string bridge_channel_script(std::string_view invoke_key) {
  if (invoke_key.empty() || !std::ranges::all_of(invoke_key, [](unsigned char c) { return std::isxdigit(c); })) {
    zerkavo::fatal("the invoke key is not hexadecimal text");
  }
  std::string script(CHANNEL_HEAD);
  script += invoke_key;
  script += CHANNEL_TAIL;
  return script;
}

}  // namespace zerkavo::shell
