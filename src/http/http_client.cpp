#include "http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

namespace zerkavo {

namespace {

// Redirects followed in a row before the client gives up.
constexpr int MAX_REDIRECTS = 10;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

using Clock = std::chrono::steady_clock;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

std::string written_url(CURLU* url) { return url_part(url, CURLUPART_URL).value_or(std::string()); }

// Only absolute http and https addresses with a host are requested.
bool is_requestable(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  return scheme && (*scheme == "http" || *scheme == "https") && host && !host->empty();
}

std::string_view standard_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

HttpError builder_error() { return {"builder error"}; }
HttpError builder_error(const std::string& url) { return {"builder error for url (" + url + ")"}; }
HttpError sending_error(const std::string& url) { return {"error sending request for url (" + url + ")"}; }
HttpError redirect_error(const std::string& url) { return {"error following redirect for url (" + url + ")"}; }
HttpError decoding_error() { return {"error decoding response body"}; }

HttpError status_error(const HttpHead& head) {
  const std::string phrase = head.reason.empty() ? std::string(standard_reason(head.status)) : head.reason;
  const char* kind = head.status < 500 ? "HTTP status client error" : "HTTP status server error";
  return {std::string(kind) + " (" + std::to_string(head.status) + " " + phrase + ") for url (" + head.url + ")"};
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Why a transfer was ended from one of the callbacks.
enum class Abort { none, stopped, redirect, redirect_refused, status, too_large, stalled, handler_threw };

// One request, possibly over several redirects. Lives on the caller's stack for the whole
// transfer, so libcurl's callbacks can hold its address.
class Transfer {
 public:
  Transfer(CurlEasy easy, CurlUrl url, const HttpOptions& options, const HttpStreamHandlers& handlers)
      : url_(std::move(url)), easy_owner_(std::move(easy)), easy_(easy_owner_.get()), options_(options),
        handlers_(handlers) {}

  std::expected<StreamEnd, HttpError> run();

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* self);
  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

 private:
  bool configure();
  void begin_hop();
  bool header_line(std::string_view line);
  bool end_of_head();
  bool body_piece(std::span<const std::byte> piece);
  bool keep_waiting();
  // Runs a caller's handler; an exception is kept and raised again once libcurl has returned.
  template <class Call>
  bool guarded(Call call) {
    try {
      return call();
    } catch (...) {
      failure_ = std::current_exception();
      abort_ = Abort::handler_threw;
      return false;
    }
  }

  CurlUrl url_;
  CurlEasy easy_owner_;  // after the address it reads, so it is released first
  CURL* easy_;
  const HttpOptions& options_;
  const HttpStreamHandlers& handlers_;
  int redirects_followed_ = 0;

  // The current hop.
  CurlUrl next_url_;
  std::string reason_;
  std::optional<std::uint64_t> content_length_;
  bool chunked_ = false;
  std::optional<std::string> location_;
  bool head_done_ = false;
  HttpHead head_;
  std::uint64_t received_ = 0;
  Clock::time_point last_byte_;
  Abort abort_ = Abort::none;
  std::exception_ptr failure_;
};

bool Transfer::configure() {
  bool ok = curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            // Redirects are followed here, so the limit and the failing address are ours.
            curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::header_callback) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::body_callback) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (ok && options_.user_agent) ok = curl_easy_setopt(easy_, CURLOPT_USERAGENT, options_.user_agent->c_str()) == CURLE_OK;
  if (ok && options_.connect_timeout) {
    ok = curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count())) ==
         CURLE_OK;
  }
  return ok;
}

void Transfer::begin_hop() {
  next_url_.reset();
  reason_.clear();
  content_length_.reset();
  chunked_ = false;
  location_.reset();
  head_done_ = false;
  received_ = 0;
  last_byte_ = Clock::now();
  abort_ = Abort::none;
}

std::expected<StreamEnd, HttpError> Transfer::run() {
  if (!configure()) return std::unexpected(builder_error());
  for (;;) {
    begin_hop();
    if (curl_easy_setopt(easy_, CURLOPT_CURLU, url_.get()) != CURLE_OK) return std::unexpected(builder_error());
    const CURLcode code = curl_easy_perform(easy_);
    if (failure_) std::rethrow_exception(failure_);
    const std::string url = written_url(url_.get());
    switch (abort_) {
      case Abort::none:
        break;
      case Abort::stopped:
        return StreamEnd::stopped;
      case Abort::redirect:
        url_ = std::move(next_url_);
        ++redirects_followed_;
        continue;
      case Abort::redirect_refused:
        return std::unexpected(redirect_error(url));
      case Abort::status:
        return std::unexpected(status_error(head_));
      case Abort::too_large:
        return std::unexpected(decoding_error());
      case Abort::stalled:
      case Abort::handler_threw:
        break;
    }
    if (code == CURLE_OK && head_done_) return StreamEnd::complete;
    // Once the head is in, a failure is the body breaking off.
    return std::unexpected(head_done_ ? decoding_error() : sending_error(url));
  }
}

bool Transfer::header_line(std::string_view line) {
  last_byte_ = Clock::now();
  if (head_done_) return true;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim response came before, or this is the first.
    reason_.clear();
    content_length_.reset();
    chunked_ = false;
    location_.reset();
    const auto code_start = line.find(' ');
    const auto reason_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    if (reason_start != std::string_view::npos) reason_ = std::string(trim(line.substr(reason_start + 1)));
    return true;
  }
  if (line.empty()) return end_of_head();
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (equals_ignoring_case(name, "content-length")) {
    auto length = parse_length(value);
    // Differing lengths announce nothing reliable.
    content_length_ = (length && (!content_length_ || *content_length_ == *length)) ? length : std::nullopt;
  } else if (equals_ignoring_case(name, "transfer-encoding")) {
    chunked_ = true;
  } else if (equals_ignoring_case(name, "location")) {
    location_ = std::string(value);
  }
  return true;
}

bool Transfer::end_of_head() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return true;  // interim response; the real head follows
  if (is_followed_redirect(status) && location_) {
    if (redirects_followed_ == MAX_REDIRECTS) {
      abort_ = Abort::redirect_refused;
      return false;
    }
    CurlUrl next(curl_url_dup(url_.get()));
    // A Location that does not resolve leaves this response as the final one.
    if (next && curl_url_set(next.get(), CURLUPART_URL, location_->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      abort_ = is_requestable(next.get()) ? Abort::redirect : Abort::redirect_refused;
      next_url_ = std::move(next);
      return false;
    }
  }
  head_done_ = true;
  head_ = HttpHead{status, reason_, chunked_ ? std::nullopt : content_length_, written_url(url_.get())};
  if (status >= 400 && status <= 599) {
    abort_ = Abort::status;
    return false;
  }
  if (options_.max_body_bytes && head_.content_length && *head_.content_length > *options_.max_body_bytes) {
    abort_ = Abort::too_large;
    return false;
  }
  if (handlers_.on_head && handlers_.on_head(head_) == Flow::stop) {
    abort_ = Abort::stopped;
    return false;
  }
  return true;
}

bool Transfer::body_piece(std::span<const std::byte> piece) {
  last_byte_ = Clock::now();
  if (options_.max_body_bytes && received_ + piece.size() > *options_.max_body_bytes) {
    abort_ = Abort::too_large;
    return false;
  }
  received_ += piece.size();
  if (handlers_.on_chunk && handlers_.on_chunk(piece) == Flow::stop) {
    abort_ = Abort::stopped;
    return false;
  }
  return true;
}

bool Transfer::keep_waiting() {
  if (options_.stall_timeout && Clock::now() - last_byte_ > *options_.stall_timeout) {
    abort_ = Abort::stalled;
    return false;
  }
  if (handlers_.on_idle && handlers_.on_idle() == Flow::stop) {
    abort_ = Abort::stopped;
    return false;
  }
  return true;
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  return transfer.guarded([&] { return transfer.header_line(std::string_view(data, length)); }) ? length : 0;
}

std::size_t Transfer::body_callback(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  const std::span piece(reinterpret_cast<const std::byte*>(data), length);
  return transfer.guarded([&] { return transfer.body_piece(piece); }) ? length : 0;
}

int Transfer::progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(self);
  return transfer.guarded([&] { return transfer.keep_waiting(); }) ? 0 : 1;
}

// The address as the client writes it, or the builder error.
std::expected<CurlUrl, HttpError> parse_request_url(const std::string& url) {
  CurlUrl handle(curl_url());
  // A NUL would cut the address short of what was asked for.
  if (!handle || url.find('\0') != std::string::npos) return std::unexpected(builder_error());
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected(builder_error());
  }
  if (!is_requestable(handle.get())) return std::unexpected(builder_error(written_url(handle.get())));
  return handle;
}

}  // namespace

std::expected<StreamEnd, HttpError> http_get_stream(const std::string& url, const HttpOptions& options,
                                                    const HttpStreamHandlers& handlers) {
  ensure_curl_initialised();
  auto target = parse_request_url(url);
  if (!target) return std::unexpected(target.error());
  CurlEasy easy(curl_easy_init());
  if (!easy) return std::unexpected(builder_error());
  Transfer transfer(std::move(easy), std::move(*target), options, handlers);
  return transfer.run();
}

std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpOptions& options) {
  HttpResponse response;
  const HttpStreamHandlers collect{
      [&response](const HttpHead& head) {
        response.head = head;
        return Flow::proceed;
      },
      [&response](std::span<const std::byte> piece) {
        response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return Flow::proceed;
      },
      {}};
  auto end = http_get_stream(url, options, collect);
  if (!end) return std::unexpected(end.error());
  return response;
}

}  // namespace zerkavo
