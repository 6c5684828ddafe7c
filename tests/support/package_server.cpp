#include "support/package_server.hpp"

#include <chrono>
#include <regex>

#include <httplib.h>

namespace zerkavo::testing {

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return open_; });
}

PackageServer::PackageServer() : server_(std::make_unique<httplib::Server>()) {
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PackageServer::~PackageServer() {
  hang_released_.open();
  server_->stop();
  thread_.join();
}

std::string PackageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PackageServer::serve(const std::string& path, Served served) {
  // Routes are patterns; the path is meant literally.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  server_->Get(std::regex_replace(path, special, R"(\$&)"), [this, served](const httplib::Request&,
                                                                          httplib::Response& response) {
    response.status = served.status;
    if (served.pieces.empty() && !served.chunked) {
      response.set_content("", "application/zip");
      return;
    }
    std::size_t size = 0;
    for (const auto& piece : served.pieces) size += piece.size();
    auto write = [this, served](httplib::DataSink& sink) {
      for (std::size_t i = 0; i < served.pieces.size(); ++i) {
        if (i + 1 == served.pieces.size() && served.before_last_piece != nullptr) served.before_last_piece->wait();
        if (!sink.write(served.pieces[i].data(), served.pieces[i].size())) return false;
      }
      if (served.hang_after) hang_released_.wait();
      return !served.announce.has_value();  // false closes the connection before the announced end
    };
    if (served.chunked) {
      response.set_chunked_content_provider("application/zip", [write](std::size_t, httplib::DataSink& sink) {
        if (!write(sink)) return false;
        sink.done();
        return true;
      });
    } else {
      response.set_content_provider(served.announce.value_or(size), "application/zip",
                                    [write](std::size_t, std::size_t, httplib::DataSink& sink) { return write(sink); });
    }
  });
}

}  // namespace zerkavo::testing
