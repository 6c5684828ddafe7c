#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zerkavo::testing {

namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

int bound_socket(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::optional<ReceivedRequest> parse_request(const std::string& head) {
  ReceivedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  while (line_end != std::string::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_text_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string_view common_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::string response_head(int status, std::string_view reason, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) head += " " + std::string(reason);
  head += "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

ScriptedResponse respond(int status, std::string body, HeaderList headers) {
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  return {{{response_head(status, common_reason(status), headers) + body}}};
}

ScriptedResponse respond_with_reason(int status, std::string reason, std::string body) {
  return {{{response_head(status, reason, {{"Content-Length", std::to_string(body.size())}}) + body}}};
}

ScriptedResponse redirect_to(std::string location, int status) {
  return respond(status, "moved", {{"Location", std::move(location)}});
}

ScriptedResponse respond_chunked(int status, std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  ScriptedResponse response{{{response_head(status, common_reason(status), {{"Transfer-Encoding", "chunked"}})}}};
  for (auto& piece : pieces) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    response.steps.push_back({size + piece + "\r\n", pause});
  }
  response.steps.push_back({"0\r\n\r\n"});
  return response;
}

ScriptedResponse cut_short(std::uint64_t announced, std::string sent) {
  return {{{response_head(200, "OK", {{"Content-Length", std::to_string(announced)}}) + sent}}};
}

ScriptedResponse stall_mid_body(std::uint64_t announced, std::string first, std::chrono::milliseconds pause) {
  const std::size_t rest = announced > first.size() ? announced - first.size() : 0;
  return {{{response_head(200, "OK", {{"Content-Length", std::to_string(announced)}}) + first, pause},
           {std::string(rest, 'x')}}};
}

ScriptedResponse stall_before_head(std::chrono::milliseconds pause) { return {{{"", pause}}}; }

ScriptedResponse close_before_head() { return {}; }

ScriptedResponse switch_protocols_then(std::string after) {
  return {{{response_head(101, "Switching Protocols") + after}}};
}

ScriptedResponse respond_raw(std::string bytes) { return {{{std::move(bytes)}}}; }

HttpTestServer::HttpTestServer() {
  listener_ = bound_socket(port_);
  if (::listen(listener_, 256) != 0) {
    ::close(listener_);
    throw std::runtime_error("listen failed");
  }
  acceptor_ = std::thread([this] {
    pthread_setname_np(pthread_self(), SERVER_THREAD_NAME);
    accept_loop();
  });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  }
  stopping_changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpTestServer::route(std::string target, ScriptedResponse response) {
  route(std::move(target), Handler([response = std::move(response)](const ReceivedRequest&) { return response; }));
}

void HttpTestServer::route(std::string target, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(target)] = std::move(handler);
}

std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::accept_loop() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (connection >= 0) ::close(connection);
      return;
    }
    if (connection < 0) continue;
    connections_.insert(connection);
    workers_.emplace_back([this, connection] {
      pthread_setname_np(pthread_self(), SERVER_THREAD_NAME);
      serve(connection);
    });
  }
}

void HttpTestServer::serve(int connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  ScriptedResponse response = respond(400, "bad request");
  if (auto request = parse_request(head)) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
      if (auto found = routes_.find(request->target); found != routes_.end()) handler = found->second;
    }
    response = handler ? handler(*request) : respond(404, "not found");
  }
  for (const auto& step : response.steps) {
    if (!write_all(connection, step.bytes) || !pause(step.pause)) break;
  }
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
  ::close(connection);
}

bool HttpTestServer::write_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool HttpTestServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  ::close(bound_socket(port));
  return port;
}

}  // namespace zerkavo::testing
