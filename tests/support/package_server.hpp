#pragma once
// An HTTP server on 127.0.0.1 that serves packages the way a test needs them: with or without an
// announced length, piece by piece, held back until the test lets it go on, broken off, or stalled.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zerkavo::testing {

// Lets a held response go on once the test opens it.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// How the server answers one path.
struct Served {
  int status = 200;
  std::vector<std::string> pieces{};    // the body, written piece by piece
  bool chunked = false;                 // no Content-Length: chunked transfer coding
  std::optional<std::size_t> announce{};  // a Content-Length above the body's size: the body breaks off
  Gate* before_last_piece = nullptr;    // held there until the gate opens
  bool hang_after = false;              // then keeps the connection open, sending nothing, until the server ends
};

class PackageServer {
 public:
  PackageServer();
  ~PackageServer();
  PackageServer(const PackageServer&) = delete;
  PackageServer& operator=(const PackageServer&) = delete;

  std::string url(const std::string& path) const;
  // The first answer set for a path holds.
  void serve(const std::string& path, Served served);

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  Gate hang_released_;
};

}  // namespace zerkavo::testing
