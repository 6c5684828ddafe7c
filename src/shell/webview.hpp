#pragma once
// The web view a page request came from, as the built-in commands see it: callbacks, events and
// channel messages go back to it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command/arguments.hpp"

namespace zerkavo::shell {

class Webview {
 public:
  virtual ~Webview() = default;
  virtual const std::string& label() const = 0;
  virtual const std::string& window_label() const = 0;
  // Counts the documents the web view has shown; a page's callbacks die with its document.
  // Any thread.
  virtual std::uint64_t document() const = 0;
  // Runs a callback of the page with this data when the web view still shows that document.
  // Any thread; delivered in call order, dropped once the web view or the document is gone.
  virtual void call_back(std::uint64_t document, std::uint64_t callback_id, const nlohmann::ordered_json& data) = 0;
};

// A stream of messages to one page callback, each delivered once and in the order sent; the page
// puts them back in order by their index.
class Channel {
 public:
  Channel(std::shared_ptr<Webview> webview, std::uint64_t callback_id)
      : webview_(std::move(webview)), document_(webview_->document()), callback_id_(callback_id) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::uint64_t id() const { return callback_id_; }
  // Any thread.
  void send(const nlohmann::ordered_json& message);

 private:
  std::shared_ptr<Webview> webview_;
  std::uint64_t document_;
  std::uint64_t callback_id_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
};

inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

// A channel argument: the text "__CHANNEL__:<callback id>" the page's channel turns into.
ArgResult<std::shared_ptr<Channel>> read_channel_argument(const CommandRequest& request, std::string_view key,
                                                          const std::shared_ptr<Webview>& webview);

}  // namespace zerkavo::shell
