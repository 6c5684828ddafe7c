// Drives the launcher's commands without a window, exactly as the shell hands them over.
//   zerkavo-invoke CMD [ARGS_JSON]   one request; events, then the answer
//   zerkavo-invoke                   requests from standard input, one JSON object a line
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "command/command_request.hpp"
#include "lib/dispatcher.hpp"
#include "lib/managed_state.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using zerkavo::to_json_text;

// Writes whole lines to standard output under a lock, so that lines from event emitters and reply
// callbacks on different threads never interleave; the flush after each line lets a reader see it
// at once.
class Output {
 public:
  void line(const nlohmann::ordered_json& value) {
    std::string text = to_json_text(value);
    text += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Prints each emitted event as a line with "event" and "payload"; it keeps only a reference to the
// Output, which lives in the Invoker.
class PrintingApp final : public zerkavo::AppHandle {
 public:
  explicit PrintingApp(Output& out) : out_(out) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    out_.line(nlohmann::ordered_json{{"event", event}, {"payload", payload}});
  }

 private:
  Output& out_;
};

// Counts requests still waiting for their answer.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    // Only the step to zero wakes waiters; wait_all's predicate also returns at once when nothing
    // was ever added.
    if (--count_ == 0) drained_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  int count_ = 0;
};

struct Invoker {
  Output out;
  Pending pending;
  zerkavo::CommandContext context;

  // The count goes up before dispatch, so a reply that runs straight away still pairs its done
  // with this add and the count never drops below zero. The callback captures id by value because
  // it can run after submit has returned.
  void submit(json id, std::string name, zerkavo::CommandArgs args) {
    pending.add();
    zerkavo::Reply reply([this, id](zerkavo::ReplyValue value) {
      out.line(value.ok ? ordered_json{{"id", id}, {"ok", std::move(value.value)}}
                        : ordered_json{{"id", id}, {"error", std::move(value.value)}});
      pending.done();
    });
    // name is copied here, not moved, because the not-found message still needs it.
    zerkavo::CommandRequest request{name, std::move(args), std::move(reply), context};
    if (!zerkavo::dispatch_command(request)) request.reply.reject("Command " + name + " not found");
  }
};

// The buffer is as long as the text, which is more than base64 can ever decode to. Spaces and
// newlines are skipped, and the buffer is then cut to the decoded length.
std::optional<zerkavo::RawBytes> decode_base64(const std::string& text) {
  // An empty vector's data() may be null, which libsodium must not be given.
  if (text.empty()) return zerkavo::RawBytes{};
  zerkavo::RawBytes bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// A line that is not an object with a text "cmd" gets an error with a null id and is never
// submitted. A missing "id" becomes null. A "bytes" field replaces the args entirely, and if it is
// not valid base64 the error carries the request's id.
void handle_line(Invoker& invoker, const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    invoker.out.line(ordered_json{{"id", nullptr}, {"error", "request line is not a JSON object with a text \"cmd\""}});
    return;
  }
  json id = request.value("id", json());
  zerkavo::CommandArgs args = request.value("args", json());
  if (request.contains("bytes")) {
    const json& bytes = request["bytes"];
    auto decoded = bytes.is_string() ? decode_base64(bytes.get<std::string>()) : std::nullopt;
    if (!decoded) {
      invoker.out.line(ordered_json{{"id", id}, {"error", "request field \"bytes\" is not base64 text"}});
      return;
    }
    args = std::move(*decoded);
  }
  invoker.submit(std::move(id), request["cmd"].get<std::string>(), std::move(args));
}

}  // namespace

// Both a failed sodium_init and ARGS_JSON that is not JSON exit with 2. A single command-line
// request has a null id and empty-object args, while stdin lines made only of spaces, tabs and
// carriage returns are skipped.
int main(int argc, char** argv) {
  if (sodium_init() < 0) return 2;
  Invoker invoker;
  invoker.context.app = std::make_shared<PrintingApp>(invoker.out);
  invoker.context.state = zerkavo::make_managed_state();

  if (argc >= 2) {
    json args = json::object();
    if (argc >= 3) {
      args = json::parse(argv[2], nullptr, false);
      if (args.is_discarded()) {
        std::cerr << "zerkavo-invoke: ARGS_JSON is not JSON\n";
        return 2;
      }
    }
    invoker.submit(nullptr, argv[1], std::move(args));
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      handle_line(invoker, line);
    }
  }
  invoker.pending.wait_all();
  // std::_Exit does not flush stdio buffers, so this flush has to come first.
  std::fflush(stdout);
  // Worker threads may still be parked in the runtime; leave without tearing it down.
  std::_Exit(0);
}
