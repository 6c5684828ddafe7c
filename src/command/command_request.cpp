#include "command/command_request.hpp"

#include "error/fatal.hpp"

namespace zerkavo {

void Reply::resolve(nlohmann::ordered_json value) { send(ReplyValue{true, std::move(value)}); }

void Reply::reject(nlohmann::ordered_json error) { send(ReplyValue{false, std::move(error)}); }

void Reply::send(ReplyValue value) {
  if (!sink_) fatal("a command request was answered twice", without_location);
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(value));
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zerkavo
