#include "http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "text/text.hpp"

namespace zerkavo {

namespace {

// Redirects followed in a row before the client gives up.
constexpr int MAX_REDIRECTS = 10;
// How long a waiting caller goes without hearing from its transfer: well under a second, so a
// cancellation of a stalled download takes effect promptly.
constexpr auto IDLE_INTERVAL = std::chrono::milliseconds(250);
// The longest the transfer thread sleeps, whatever else is due.
constexpr auto LONGEST_SLEEP = std::chrono::milliseconds(1000);
// Bytes libcurl reads from the network at a time.
constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;
// What arrives while the caller is busy with a chunk joins the next one up to this size; beyond it
// libcurl is paused. libcurl hands over 16 KiB at a time, and a hand-over per piece would cost a
// round of thread switches each.
constexpr std::size_t HELD_CHUNK_BYTES = 1024 * 1024;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;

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

// `scheme ":" rest` without "//": an address (mailto:, data:, urn: ...) that has no host at all.
bool is_scheme_only_address(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  const std::string_view rest = url.substr(colon + 1);
  auto scheme_char = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
  auto visible = [](unsigned char c) { return c > 0x20 && c < 0x7f; };
  return std::isalpha(static_cast<unsigned char>(scheme.front())) && std::ranges::all_of(scheme, scheme_char) &&
         !rest.starts_with("//") && std::ranges::all_of(rest, visible);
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

// A Content-Length value: the length, or that it is written in digits but beyond 64 bits.
struct AnnouncedLength {
  std::uint64_t value = 0;
  bool beyond_range = false;
  bool operator==(const AnnouncedLength&) const = default;
};

std::optional<AnnouncedLength> parse_length(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return AnnouncedLength{0, true};
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return AnnouncedLength{value, false};
}

// Statuses whose response carries no body whatever length it announces.
bool has_no_body(long status) { return status == 204 || status == 304; }

// What the transfer thread hands the awaiting caller.
struct Event {
  enum class Kind { head, chunk, idle, end };
  Kind kind = Kind::idle;
  HttpHead head = {};
  std::vector<std::byte> chunk = {};
  std::expected<void, HttpError> end = {};
};

using Deliver = std::function<void(Event)>;

// Why the transfer thread ended a hop from one of libcurl's callbacks.
enum class Abort { none, redirect, redirect_refused, status, too_large, failed };

// One request, possibly over several redirects. Shared between the caller and the transfer thread;
// everything but the fields set before `start` is touched by the transfer thread alone.
class Transfer {
 public:
  Transfer(CurlEasy easy, CurlUrl url, const HttpOptions& options)
      : url_(std::move(url)), easy_(std::move(easy)), options_(options), started_(Clock::now()) {}

  bool configure();

  // The transfer thread's side.
  bool begin_hop();
  void want(Deliver deliver, Clock::time_point now);
  void hop_done(CURLcode code, CURLM* multi);
  void release(CURLM* multi);
  // Hands the caller what is ready; true once the end has been handed over.
  bool deliver_ready(Clock::time_point now);
  bool check_bounds(Clock::time_point now, CURLM* multi);
  std::optional<Clock::time_point> next_deadline() const;
  CURL* easy() const { return easy_.get(); }
  void mark_added() { in_multi_ = true; }
  void fail_to_start(CURLM* multi) { finish(std::unexpected(sending_error(written_url(url_.get()))), multi); }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* self);

 private:
  bool header_line(std::string_view line);
  bool end_of_head();
  std::size_t body_piece(std::span<const std::byte> piece);
  void finish(std::expected<void, HttpError> end, CURLM* multi);
  void send(Event event);

  CurlUrl url_;
  CurlEasy easy_;  // after the address it reads, so it is released first
  const HttpOptions options_;
  const Clock::time_point started_;
  int redirects_followed_ = 0;

  // The current hop.
  CurlUrl next_url_;
  std::string reason_;
  std::optional<AnnouncedLength> content_length_;
  bool chunked_ = false;
  std::optional<std::string> location_;
  bool status_line_next_ = true;  // the next header line begins a head
  bool head_done_ = false;
  HttpHead head_;
  std::uint64_t received_ = 0;
  Clock::time_point stall_since_;
  Abort abort_ = Abort::none;

  // Between the transfer thread and the caller.
  Deliver waiting_;                 // set while the caller waits for the next event
  Clock::time_point wait_started_;
  bool head_ready_ = false;
  std::optional<std::vector<std::byte>> chunk_ready_;
  bool paused_ = false;             // libcurl holds back a chunk until the ready one is taken
  std::optional<std::expected<void, HttpError>> end_ready_;
  bool in_multi_ = false;
};

bool Transfer::configure() {
  CURL* easy = easy_.get();
  bool ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            // Redirects are followed here, so the limit and the failing address are ours.
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            // The transfers share one multi handle; each still gets connections and names of its own.
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PRIVATE, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header_callback) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::body_callback) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
  if (ok && options_.user_agent) ok = curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent->c_str()) == CURLE_OK;
  if (ok && options_.connect_timeout) {
    ok = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count())) ==
         CURLE_OK;
  }
  return ok && begin_hop();
}

bool Transfer::begin_hop() {
  next_url_.reset();
  reason_.clear();
  content_length_.reset();
  chunked_ = false;
  location_.reset();
  status_line_next_ = true;
  head_done_ = false;
  received_ = 0;
  stall_since_ = Clock::now();
  abort_ = Abort::none;
  return curl_easy_setopt(easy_.get(), CURLOPT_CURLU, url_.get()) == CURLE_OK;
}

void Transfer::send(Event event) {
  wait_started_ = Clock::now();
  std::exchange(waiting_, nullptr)(std::move(event));
}

void Transfer::want(Deliver deliver, Clock::time_point now) {
  waiting_ = std::move(deliver);
  wait_started_ = now;
}

bool Transfer::deliver_ready(Clock::time_point now) {
  if (!waiting_) return false;
  if (head_ready_) {
    head_ready_ = false;
    send(Event{Event::Kind::head, head_});
    return false;
  }
  if (chunk_ready_) {
    Event event{Event::Kind::chunk, {}, std::move(*chunk_ready_)};
    chunk_ready_.reset();
    send(std::move(event));
    if (paused_) {
      // The next chunk comes in while the caller deals with this one; libcurl may hand it over
      // right here.
      paused_ = false;
      stall_since_ = now;
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    return false;
  }
  if (end_ready_) {
    Event event{Event::Kind::end};
    event.end = std::move(*end_ready_);
    end_ready_.reset();
    send(std::move(event));
    return true;
  }
  if (now - wait_started_ >= IDLE_INTERVAL) send(Event{Event::Kind::idle});
  return false;
}

std::optional<Clock::time_point> Transfer::next_deadline() const {
  std::optional<Clock::time_point> due;
  auto take = [&due](Clock::time_point at) { due = due ? std::min(*due, at) : at; };
  if (waiting_) take(wait_started_ + IDLE_INTERVAL);
  if (in_multi_ && !paused_ && options_.stall_timeout) take(stall_since_ + *options_.stall_timeout);
  if (in_multi_ && options_.request_timeout) take(started_ + *options_.request_timeout);
  return due;
}

bool Transfer::check_bounds(Clock::time_point now, CURLM* multi) {
  if (!in_multi_) return false;
  // A pause is the caller's wait, not the server's; the whole request's bound counts it all the same.
  const bool stalled = !paused_ && options_.stall_timeout && now - stall_since_ > *options_.stall_timeout;
  const bool overdue = options_.request_timeout && now - started_ > *options_.request_timeout;
  if (!stalled && !overdue) return false;
  finish(std::unexpected(head_done_ ? decoding_error() : sending_error(written_url(url_.get()))), multi);
  return true;
}

void Transfer::release(CURLM* multi) {
  if (in_multi_) curl_multi_remove_handle(multi, easy_.get());
  in_multi_ = false;
  easy_.reset();
  waiting_ = nullptr;
}

void Transfer::finish(std::expected<void, HttpError> end, CURLM* multi) {
  if (in_multi_) curl_multi_remove_handle(multi, easy_.get());
  in_multi_ = false;
  easy_.reset();
  // A chunk held back by a pause is lost with the transfer; the one ready still goes out first.
  paused_ = false;
  end_ready_ = std::move(end);
}

void Transfer::hop_done(CURLcode code, CURLM* multi) {
  const std::string url = written_url(url_.get());
  switch (abort_) {
    case Abort::none:
    case Abort::failed:
      break;
    case Abort::redirect:
      curl_multi_remove_handle(multi, easy_.get());
      in_multi_ = false;
      url_ = std::move(next_url_);
      ++redirects_followed_;
      if (!begin_hop() || curl_multi_add_handle(multi, easy_.get()) != CURLM_OK) {
        finish(std::unexpected(sending_error(written_url(url_.get()))), multi);
        return;
      }
      in_multi_ = true;
      return;
    case Abort::redirect_refused:
      return finish(std::unexpected(redirect_error(url)), multi);
    case Abort::status:
      return finish(std::unexpected(status_error(head_)), multi);
    case Abort::too_large:
      return finish(std::unexpected(decoding_error()), multi);
  }
  if (code != CURLE_OK || !head_done_ || abort_ == Abort::failed) {
    // Once the head is in, a failure is the body breaking off.
    return finish(std::unexpected(head_done_ ? decoding_error() : sending_error(url)), multi);
  }
  // libcurl gives up on a length it cannot hold and reads until the connection closes; the count
  // of what arrived decides, whatever was announced.
  if (content_length_ && !chunked_ && !has_no_body(head_.status) &&
      (content_length_->beyond_range || received_ < content_length_->value)) {
    return finish(std::unexpected(decoding_error()), multi);
  }
  finish({}, multi);
}

bool Transfer::header_line(std::string_view line) {
  stall_since_ = Clock::now();
  if (head_done_) return true;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (status_line_next_) {
    // Only a head's first line is its status line: a later line that begins like one is a header.
    status_line_next_ = false;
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
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) {
    // Interim: a final head must still come before any body, and its first line is its status.
    status_line_next_ = true;
    return true;
  }
  if (is_followed_redirect(status) && location_) {
    if (redirects_followed_ == MAX_REDIRECTS) {
      abort_ = Abort::redirect_refused;
      return false;
    }
    // A target that does not resolve, or that this client does not or may not request, ends the
    // chain here: the redirect's own body is never taken for the answer.
    CurlUrl next(curl_url_dup(url_.get()));
    const bool resolved =
        next && curl_url_set(next.get(), CURLUPART_URL, location_->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    const bool allowed = resolved && is_requestable(next.get()) &&
                         (!options_.redirects_https_only || url_part(next.get(), CURLUPART_SCHEME) == "https");
    abort_ = allowed ? Abort::redirect : Abort::redirect_refused;
    if (allowed) next_url_ = std::move(next);
    return false;
  }
  head_done_ = true;
  if (chunked_) content_length_.reset();
  std::optional<std::uint64_t> announced;
  if (content_length_ && !content_length_->beyond_range) announced = content_length_->value;
  head_ = HttpHead{status, reason_, announced, written_url(url_.get())};
  if (status >= 400 && status <= 599) {
    abort_ = Abort::status;
    return false;
  }
  if (options_.max_body_bytes && content_length_ &&
      (content_length_->beyond_range || content_length_->value > *options_.max_body_bytes)) {
    abort_ = Abort::too_large;
    return false;
  }
  head_ready_ = true;
  return true;
}

std::size_t Transfer::body_piece(std::span<const std::byte> piece) {
  stall_since_ = Clock::now();
  // libcurl takes what follows a 101 that nobody asked for as body; without a final head there is
  // no response to hand over.
  if (!head_done_) {
    abort_ = Abort::failed;
    return 0;
  }
  // One chunk waits for the caller at a time; once it is full libcurl keeps the rest until it is taken.
  if (chunk_ready_ && chunk_ready_->size() + piece.size() > HELD_CHUNK_BYTES) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (options_.max_body_bytes && received_ + piece.size() > *options_.max_body_bytes) {
    abort_ = Abort::too_large;
    return 0;
  }
  received_ += piece.size();
  if (!chunk_ready_) chunk_ready_.emplace();
  chunk_ready_->insert(chunk_ready_->end(), piece.begin(), piece.end());
  return piece.size();
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  try {
    return transfer.header_line(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    transfer.abort_ = Abort::failed;
    return 0;
  }
}

std::size_t Transfer::body_callback(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  try {
    return transfer.body_piece(std::span(reinterpret_cast<const std::byte*>(data), size * count));
  } catch (...) {
    transfer.abort_ = Abort::failed;
    return 0;
  }
}

// The one thread that drives every transfer through one multi handle. Callers reach it only
// through its inbox; it reaches them only by posting to their executors.
class TransferThread {
 public:
  static TransferThread& get() {
    // Kept for the process's lifetime, like the runtime: a transfer still waiting at exit holds
    // nothing up.
    static TransferThread* thread = new TransferThread();
    return *thread;
  }

  void start(std::shared_ptr<Transfer> transfer) { push({Command::Kind::start, std::move(transfer), nullptr}); }
  void want(std::shared_ptr<Transfer> transfer, Deliver deliver) {
    push({Command::Kind::want, std::move(transfer), std::move(deliver)});
  }
  void stop(std::shared_ptr<Transfer> transfer) { push({Command::Kind::stop, std::move(transfer), nullptr}); }

 private:
  struct Command {
    enum class Kind { start, want, stop };
    Kind kind;
    std::shared_ptr<Transfer> transfer;
    Deliver deliver;
  };

  TransferThread() : multi_(curl_multi_init()) {
    std::thread([this] { run(); }).detach();
  }

  void push(Command command) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_.get());
  }

  void take_commands(Clock::time_point now) {
    std::vector<Command> commands;
    {
      std::lock_guard lock(mutex_);
      commands.swap(inbox_);
    }
    for (auto& command : commands) {
      Transfer* transfer = command.transfer.get();
      switch (command.kind) {
        case Command::Kind::start:
          active_.emplace(transfer, command.transfer);
          if (curl_multi_add_handle(multi_.get(), transfer->easy()) == CURLM_OK) {
            transfer->mark_added();
          } else {
            transfer->fail_to_start(multi_.get());
          }
          break;
        case Command::Kind::want:
          if (active_.contains(transfer)) transfer->want(std::move(command.deliver), now);
          break;
        case Command::Kind::stop:
          if (auto found = active_.find(transfer); found != active_.end()) {
            transfer->release(multi_.get());
            active_.erase(found);
          }
          break;
      }
    }
  }

  void run() {
    for (;;) {
      take_commands(Clock::now());
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        static_cast<Transfer*>(owner)->hop_done(message->data.result, multi_.get());
      }
      const auto now = Clock::now();
      auto sleep = LONGEST_SLEEP;
      for (auto it = active_.begin(); it != active_.end();) {
        Transfer& transfer = *it->first;
        transfer.check_bounds(now, multi_.get());
        if (transfer.deliver_ready(now)) {
          it = active_.erase(it);
          continue;
        }
        if (auto due = transfer.next_deadline()) {
          sleep = std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(std::max(*due - now, Clock::duration{})));
        }
        ++it;
      }
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(sleep.count()), nullptr);
    }
  }

  CurlMulti multi_;
  std::mutex mutex_;
  std::vector<Command> inbox_;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;  // the transfer thread's alone
};

// The next event of `transfer`, resumed on the awaiting task's executor.
asio::awaitable<Event> next_event(const std::shared_ptr<Transfer>& transfer) {
  auto initiate = [](auto handler, std::shared_ptr<Transfer> target) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    Deliver deliver = [shared](Event event) {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, event = std::move(event)]() mutable { std::move(*shared)(std::move(event)); });
    };
    TransferThread::get().want(std::move(target), std::move(deliver));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Event)>(initiate, asio::use_awaitable,
                                                                                       transfer);
}

// Ends the transfer on the transfer thread however the awaiting task leaves it.
class StopOnExit {
 public:
  explicit StopOnExit(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() { TransferThread::get().stop(std::move(transfer_)); }

 private:
  std::shared_ptr<Transfer> transfer_;
};

// The address as the client writes it, or the builder error.
std::expected<CurlUrl, HttpError> parse_request_url(const std::string& url) {
  CurlUrl handle(curl_url());
  // A NUL would cut the address short of what was asked for.
  if (!handle || url.find('\0') != std::string::npos) return std::unexpected(builder_error());
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    if (is_scheme_only_address(url)) return std::unexpected(builder_error(url));
    return std::unexpected(builder_error());
  }
  if (!is_requestable(handle.get())) return std::unexpected(builder_error(written_url(handle.get())));
  return handle;
}

}  // namespace

asio::awaitable<std::expected<StreamEnd, HttpError>> http_get_stream(const std::string& url,
                                                                     const HttpOptions& options,
                                                                     const HttpStreamHandlers& handlers) {
  ensure_curl_initialised();
  auto target = parse_request_url(url);
  if (!target) co_return std::unexpected(target.error());
  CurlEasy easy(curl_easy_init());
  if (!easy) co_return std::unexpected(builder_error());
  auto transfer = std::make_shared<Transfer>(std::move(easy), std::move(*target), options);
  if (!transfer->configure()) co_return std::unexpected(builder_error());
  TransferThread::get().start(transfer);
  const StopOnExit stop(transfer);
  for (;;) {
    Event event = co_await next_event(transfer);
    switch (event.kind) {
      case Event::Kind::head:
        if (handlers.on_head && co_await handlers.on_head(event.head) == Flow::stop) co_return StreamEnd::stopped;
        break;
      case Event::Kind::chunk:
        if (handlers.on_chunk && co_await handlers.on_chunk(event.chunk) == Flow::stop) co_return StreamEnd::stopped;
        break;
      case Event::Kind::idle:
        if (handlers.on_idle && co_await handlers.on_idle() == Flow::stop) co_return StreamEnd::stopped;
        break;
      case Event::Kind::end:
        if (!event.end) co_return std::unexpected(std::move(event.end.error()));
        co_return StreamEnd::complete;
    }
  }
}

asio::awaitable<std::expected<HttpResponse, HttpError>> http_get(const std::string& url, const HttpOptions& options) {
  HttpResponse response;
  const HttpStreamHandlers collect{
      [&response](const HttpHead& head) -> asio::awaitable<Flow> {
        response.head = head;
        co_return Flow::proceed;
      },
      [&response](std::span<const std::byte> piece) -> asio::awaitable<Flow> {
        response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        co_return Flow::proceed;
      },
      {}};
  auto end = co_await http_get_stream(url, options, collect);
  if (!end) co_return std::unexpected(std::move(end.error()));
  co_return response;
}

}  // namespace zerkavo
