#pragma once
// One page call as the shell hands it to the launcher: name, arguments, reply, context.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zerkavo {

using RawBytes = std::vector<std::uint8_t>;
// A JSON value, or the raw bytes the page sent instead of JSON.
using CommandArgs = std::variant<nlohmann::json, RawBytes>;

// What the page's pending call settles with. Ordered, so records reach the page with their
// members in the order the command wrote them (a plain nlohmann::json would sort them).
struct ReplyValue {
  bool ok = true;
  nlohmann::ordered_json value;  // the result, or (ok == false) one JSON string
};

// One-shot channel back to the page; answering twice is a broken invariant.
class Reply {
 public:
  using Sink = std::function<void(ReplyValue)>;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(nlohmann::ordered_json value);
  // `error` is one JSON string: the whole error the page's call is rejected with.
  void reject(nlohmann::ordered_json error);
  bool answered() const { return !sink_; }

 private:
  void send(ReplyValue value);
  Sink sink_;
};

// Through this handle commands reach the page: events to every listener. The payload keeps its
// members in the order they were written, as the page's listeners see them.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Objects the shell owns for the application's lifetime, looked up by type.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

struct CommandContext {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<ManagedState> state;
};

struct CommandRequest {
  std::string name;
  CommandArgs args;
  Reply reply;
  CommandContext context;
};

// Serialises a value for the wire; ill-formed UTF-8 in texts becomes U+FFFD instead of failing.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace zerkavo
