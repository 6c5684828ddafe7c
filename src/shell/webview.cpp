#include "shell/webview.hpp"

#include <charconv>

namespace zerkavo::shell {

void Channel::send(const nlohmann::ordered_json& message) {
  // Indexes are handed out and posted under one lock, so they reach the page in order.
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json envelope{{"index", next_index_++}, {"message", message}};
  webview_->call_back(document_, callback_id_, envelope);
}

ArgResult<std::shared_ptr<Channel>> read_channel_argument(const CommandRequest& request, std::string_view key,
                                                          const std::shared_ptr<Webview>& webview) {
  auto refuse = [&](std::string reason) { return std::unexpected(invalid(request, key, std::move(reason))); };
  auto member = find_required_argument(request, key);
  if (!member) return std::unexpected(member.error());
  const nlohmann::json& value = **member;
  if (!value.is_string()) return refuse("invalid type: " + describe_json_value(value) + ", expected a channel");
  const auto& text = value.get_ref<const std::string&>();
  std::uint64_t id = 0;
  std::string_view digits = std::string_view(text).substr(std::min(text.size(), CHANNEL_PREFIX.size()));
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (!text.starts_with(CHANNEL_PREFIX) || digits.empty() || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return refuse("invalid value: " + describe_json_value(value) + ", expected a channel");
  }
  return std::make_shared<Channel>(webview, id);
}

}  // namespace zerkavo::shell
