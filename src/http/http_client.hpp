#pragma once
// The one HTTP client of the launcher (libcurl underneath; no curl header leaks out of here).
// Every call builds its own transfer: no connection, cache or setting is shared between calls.
// Transfers are awaited: one thread of the client's own drives all of them, so a transfer that
// waits on the network holds no thread of the runtime. The arguments are taken by reference and
// must outlive the awaited call: await it directly with named objects (see runtime.hpp on GCC 12).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

namespace zerkavo {

// The client's text for a failure, as the page reads it behind "http: ", for example
// "error sending request for url (http://127.0.0.1:1/)" or
// "HTTP status client error (404 Not Found) for url (https://host/a.zxp)".
struct HttpError {
  std::string text;
};

struct HttpHead {
  long status = 0;
  std::string reason;                            // the phrase the server sent, possibly empty
  std::optional<std::uint64_t> content_length;   // the body length announced exactly, if any
  std::string url;                               // the final address, in the client's written form
};

// Bounds are off unless set. A failure at a bound reads like the failure of that stage: before the
// head "error sending request for url (…)", after it "error decoding response body".
struct HttpOptions {
  std::optional<std::string> user_agent = {};         // no User-Agent header when none
  std::optional<std::uint64_t> max_body_bytes = {};   // bound on the body, announced or received
  std::optional<std::chrono::milliseconds> connect_timeout = {};  // name resolution and connection
  std::optional<std::chrono::milliseconds> stall_timeout = {};    // longest wait without a byte received
  // A redirect to anything but https is refused before it is sent: "error following redirect for url (…)".
  bool redirects_https_only = false;
  // Longest the whole request may take, redirects and body included: a server that trickles
  // never trips the stall bound.
  std::optional<std::chrono::milliseconds> request_timeout = {};
};

enum class Flow { proceed, stop };

// Each handler is awaited before the transfer goes on; while one runs, the transfer holds at most
// a chunk or two and reads no more from the network.
struct HttpStreamHandlers {
  // Called once with the final head of an accepted status (below 400 or above 599), before any
  // chunk. A response that brings no final head fails with "error sending request for url (…)".
  std::function<asio::awaitable<Flow>(const HttpHead&)> on_head;
  // Called for every piece of the body as it arrives, only after on_head.
  std::function<asio::awaitable<Flow>(std::span<const std::byte>)> on_chunk;
  // Called at least once a second while the transfer is waiting, so the caller can stop it; also
  // while the head is still awaited, so a request that gets no answer can be stopped too.
  std::function<asio::awaitable<Flow>()> on_idle;
};

enum class StreamEnd { complete, stopped };

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// GET with the whole body in memory. Statuses 400 to 599 fail with the status error; a body that
// breaks off fails with "error decoding response body".
asio::awaitable<std::expected<HttpResponse, HttpError>> http_get(const std::string& url, const HttpOptions& options);

// GET with the body streamed to the handlers. `stopped` when a handler returned Flow::stop.
// A handler's exception ends the transfer and reaches the caller.
asio::awaitable<std::expected<StreamEnd, HttpError>> http_get_stream(const std::string& url,
                                                                     const HttpOptions& options,
                                                                     const HttpStreamHandlers& handlers);

}  // namespace zerkavo
