#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. Each route answers with a script of raw writes
// and pauses, so a test can make it misbehave: cut a body short, close before the head, stall
// mid-body, send any status line or header it likes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zerkavo::testing {

// Bytes written as they are, then a pause before the next step.
struct ScriptStep {
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

// What the server does with one request: the steps in order, then it closes the connection.
// No steps: the connection closes before any response.
struct ScriptedResponse {
  std::vector<ScriptStep> steps;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  // Case-insensitive; none when the request did not carry it.
  std::optional<std::string> header(std::string_view name) const;
};

// "HTTP/1.1 {status} {reason}\r\n" and the headers, with "Connection: close" added, and the blank line.
std::string response_head(int status, std::string_view reason, const HeaderList& headers = {});
// The usual phrase of a few common statuses, for tests that do not care.
std::string_view common_reason(int status);

// A complete response with an exact Content-Length.
ScriptedResponse respond(int status, std::string body, HeaderList headers = {});
ScriptedResponse respond_with_reason(int status, std::string reason, std::string body);
ScriptedResponse redirect_to(std::string location, int status = 302);
// "Transfer-Encoding: chunked", one chunk per piece with `pause` after each, then the last chunk.
ScriptedResponse respond_chunked(int status, std::vector<std::string> pieces,
                                 std::chrono::milliseconds pause = std::chrono::milliseconds(0));
// Announces `announced` bytes, sends `sent` and closes.
ScriptedResponse cut_short(std::uint64_t announced, std::string sent);
// Announces `announced` bytes, sends `first`, then waits `pause` (or until the server stops)
// before sending the rest filled with 'x'.
ScriptedResponse stall_mid_body(std::uint64_t announced, std::string first, std::chrono::milliseconds pause);
// Accepts the request and says nothing for `pause`, then closes.
ScriptedResponse stall_before_head(std::chrono::milliseconds pause);
ScriptedResponse close_before_head();
// "101 Switching Protocols", which no request of the client asks for, then `after` and the close.
ScriptedResponse switch_protocols_then(std::string after);
ScriptedResponse respond_raw(std::string bytes);

// The name of each of the server's threads (one a connection), so a test can count the threads
// of the process apart from them.
inline constexpr const char* SERVER_THREAD_NAME = "http-test-srv";

class HttpTestServer {
 public:
  using Handler = std::function<ScriptedResponse(const ReceivedRequest&)>;

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;

  // Requests for `target` (path and query, exactly) get this response; unknown targets get 404.
  void route(std::string target, ScriptedResponse response);
  void route(std::string target, Handler handler);

  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int connection);
  bool write_all(int connection, std::string_view bytes);
  // False when the server is stopping.
  bool pause(std::chrono::milliseconds duration);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::vector<ReceivedRequest> requests_;
  std::set<int> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 on which nothing listens.
std::uint16_t closed_port();

}  // namespace zerkavo::testing
