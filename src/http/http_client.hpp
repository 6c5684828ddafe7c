#pragma once
// The one HTTP client of the launcher (libcurl underneath; no curl header leaks out of here).
// Every call builds its own client: nothing is shared between calls.
// All calls block the calling thread: run them on the blocking pool (runtime/runtime.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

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
};

enum class Flow { proceed, stop };

struct HttpStreamHandlers {
  // Called once with the final head of an accepted status (below 400 or above 599).
  std::function<Flow(const HttpHead&)> on_head;
  // Called for every piece of the body as it arrives.
  std::function<Flow(std::span<const std::byte>)> on_chunk;
  // Called at least once a second while the transfer is waiting, so the caller can stop it.
  std::function<Flow()> on_idle;
};

enum class StreamEnd { complete, stopped };

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// GET with the whole body in memory. Statuses 400 to 599 fail with the status error; a body that
// breaks off fails with "error decoding response body".
std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpOptions& options);

// GET with the body streamed to the handlers. `stopped` when a handler returned Flow::stop.
std::expected<StreamEnd, HttpError> http_get_stream(const std::string& url, const HttpOptions& options,
                                                    const HttpStreamHandlers& handlers);

}  // namespace zerkavo
