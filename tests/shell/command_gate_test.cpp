// Page requests through the gate: origin, invoke key, grants, the launcher's commands and the
// shell's command groups, with the real grant table and the real groups.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/logging.hpp"
#include "lib/managed_state.hpp"
#include "shell/command_gate.hpp"
#include "shell/core_groups.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"
#include "updater/updater.hpp"
#include "support/child.hpp"
#include "support/process.hpp"

namespace zerkavo::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::string KEY(64, 'a');
const std::string OTHER_PAGE_KEY(64, 'c');
const std::string LOCAL_PAGE = "zerkavo://localhost/index.html";
const std::string FOREIGN_PAGE = "http://127.0.0.1:8123/";

constexpr std::array<std::string_view, 8> LAUNCHER_COMMANDS{
    "fetch_manifest", "detect_adobe_hosts", "list_installed_plugins", "recommended_install_dir",
    "install_plugin", "cancel_install",     "uninstall_plugin",       "launch_host_app"};

// Answers may come from a worker thread.
class Answers {
 public:
  Reply reply() {
    return Reply([this](ReplyValue value) {
      std::lock_guard lock(mutex_);
      values_.push_back(std::move(value));
      arrived_.notify_all();
    });
  }
  std::optional<ReplyValue> wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !values_.empty(); })) return std::nullopt;
    return values_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReplyValue> values_;
};

class FakeWebview final : public Webview {
 public:
  explicit FakeWebview(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return label_; }
  std::uint64_t document() const override { return document_; }
  void call_back(std::uint64_t document, std::uint64_t id, const ordered_json& data) override {
    if (document == document_) calls.emplace_back(id, data);
  }
  std::uint64_t document_ = 1;
  std::vector<std::pair<std::uint64_t, ordered_json>> calls;

 private:
  std::string label_;
};

class FakeApp final : public AppControl {
 public:
  FakeApp() : context_(build_context(AssetTable{})) {}
  const AppContext& context() const override { return context_; }
  void exit(int code) override { exits.push_back(code); }
  std::expected<void, std::string> restart() override {
    ++restarts;
    return {};
  }
  std::expected<void, std::string> open_with_system(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  void show_message(std::string_view window, MessageDialog dialog, std::function<void(std::string)> closed) override {
    dialogs.push_back({std::string(window), dialog.message, dialog.title, dialog.kind});
    close_dialog = std::move(closed);
  }

  std::vector<int> exits;
  int restarts = 0;
  std::vector<std::string> opened;
  std::vector<std::array<std::string, 4>> dialogs;
  std::function<void(std::string)> close_dialog;

 private:
  AppContext context_;
};

struct Handed {
  std::string name;
  CommandArgs args;
};

class Gate : public ::testing::Test {
 protected:
  Gate()
      : router_(std::make_shared<EventRouter>(queue_)),
        gate_(app_.context().grants, InvokeKeys{KEY, OTHER_PAGE_KEY}, [this](CommandRequest& request) { return launcher_command(request); },
              {{"app", std::make_shared<AppGroup>()}, {"event", std::make_shared<EventGroup>(*router_)},
               opener_plugin(), shell_plugin(), dialog_plugin(), updater::updater_plugin(), process_plugin()},
              CommandContext{router_, make_managed_state()}, app_) {}

  // Launcher commands are recorded and answered here unless a case wants the real dispatcher.
  bool launcher_command(CommandRequest& request) {
    if (real_dispatcher_) return dispatch_command(request);
    if (std::ranges::find(LAUNCHER_COMMANDS, request.name) == LAUNCHER_COMMANDS.end()) return false;
    handed_.push_back({request.name, request.args});
    request.reply.resolve("handed over");
    return true;
  }

  GateOutcome send(std::string name, RequestBody body, Answers& answers, const std::string& page = LOCAL_PAGE,
                   std::shared_ptr<Webview> webview = nullptr, const std::string& key = KEY) {
    return gate_.handle(
        PageRequest{std::move(name), std::move(body), page, key, webview ? webview : main_, answers.reply()});
  }

  ReplyValue answer(std::string name, RequestBody body, const std::string& page = LOCAL_PAGE,
                    std::shared_ptr<Webview> webview = nullptr) {
    Answers answers;
    send(std::move(name), std::move(body), answers, page, std::move(webview));
    auto value = answers.wait();
    EXPECT_TRUE(value);
    return value.value_or(ReplyValue{false, "no answer"});
  }

  MainThreadQueue queue_{[] {}};
  std::shared_ptr<EventRouter> router_;
  FakeApp app_;
  std::shared_ptr<FakeWebview> main_ = std::make_shared<FakeWebview>("main");
  CommandGate gate_;
  bool real_dispatcher_ = false;
  std::vector<Handed> handed_;
};

TEST(LocalPage, OnlyTheApplicationsOwnOriginIsLocal) {
  const std::pair<const char*, bool> cases[] = {
      {"zerkavo://localhost/index.html", true},
      {"zerkavo://localhost", true},
      {"ZERKAVO://LOCALHOST/", true},
      {"zerkavo://localhost:8080/", false},
      {"zerkavo://localhost.example/", false},
      {"zerkavo://other/", false},
      {"http://localhost/", false},
      {"http://localhost:1420/", false},
      {"http://127.0.0.1:8123/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_page(url), local) << url;
}

TEST_F(Gate, RequestsMeetTheirOutcomesInTheGatesOrder) {
  struct Case {
    std::string name;
    std::string page;
    GateOutcome outcome;
    ReplyValue answer;
  };
  const Case cases[] = {
      {"fetch_manifests", LOCAL_PAGE, GateOutcome::refused, {false, "Command fetch_manifests not found"}},
      {"Fetch_manifest", LOCAL_PAGE, GateOutcome::refused, {false, "Command Fetch_manifest not found"}},
      {"plugin:app|version", LOCAL_PAGE, GateOutcome::group_command, {true, "0.3.13"}},
      {"plugin:app|name", LOCAL_PAGE, GateOutcome::group_command, {true, "Zerkavo for Editor"}},
      {"plugin:app|identifier", LOCAL_PAGE, GateOutcome::group_command, {true, "com.telm.zerkavo.launcher"}},
      {"plugin:dialog|confirm", LOCAL_PAGE, GateOutcome::refused,
       {false, "Command plugin:dialog|confirm not allowed by ACL"}},
      // Neither registered nor granted: refused as not allowed, never as not found.
      {"plugin:nowhere|thing", LOCAL_PAGE, GateOutcome::refused,
       {false, "Command plugin:nowhere|thing not allowed by ACL"}},
      {"plugin:app|versions", LOCAL_PAGE, GateOutcome::refused,
       {false, "Command plugin:app|versions not allowed by ACL"}},
      // Granted, but the group is not part of this shell.
      {"plugin:image|new", LOCAL_PAGE, GateOutcome::refused, {false, "plugin image not found"}},
      // Granted groups that do not know the command: only the command part is named.
      {"plugin:app|register_listener", LOCAL_PAGE, GateOutcome::refused,
       {false, "Command register_listener not found"}},
      {"plugin:opener|reveal_item_in_dir", LOCAL_PAGE, GateOutcome::refused,
       {false, "Command reveal_item_in_dir not found"}},
      // The updater reads its arguments before it looks for the update.
      {"plugin:updater|download", LOCAL_PAGE, GateOutcome::group_command,
       {false, "invalid args `rid` for command `download`: command download missing required key rid"}},
      // A foreign page gets nothing, launcher commands included.
      {"install_plugin", FOREIGN_PAGE, GateOutcome::refused, {false, "Command install_plugin not allowed by ACL"}},
      {"plugin:app|version", FOREIGN_PAGE, GateOutcome::refused,
       {false, "Command plugin:app|version not allowed by ACL"}},
      {"plugin:app|version", "zerkavo://localhost.evil.example/", GateOutcome::refused,
       {false, "Command plugin:app|version not allowed by ACL"}},
  };
  for (const auto& c : cases) {
    Answers answers;
    EXPECT_EQ(send(c.name, std::string("{}"), answers, c.page), c.outcome) << c.name << " from " << c.page;
    auto value = answers.wait(0ms);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(value->ok, c.answer.ok) << c.name;
    EXPECT_EQ(value->value, c.answer.value) << c.name << " from " << c.page;
  }
  EXPECT_TRUE(handed_.empty());
}

TEST_F(Gate, HandsEveryLauncherCommandOfTheLocalPageOverWithoutAGrant) {
  for (std::string_view name : LAUNCHER_COMMANDS) {
    Answers answers;
    EXPECT_EQ(send(std::string(name), std::string(R"({"bundleId":"com.example.panel","url":null})"), answers),
              GateOutcome::launcher_command)
        << name;
    EXPECT_EQ(answers.count(), 1u);
  }
  ASSERT_EQ(handed_.size(), LAUNCHER_COMMANDS.size());
  for (std::size_t i = 0; i < handed_.size(); ++i) {
    EXPECT_EQ(handed_[i].name, LAUNCHER_COMMANDS[i]);
    EXPECT_EQ(std::get<json>(handed_[i].args), json({{"bundleId", "com.example.panel"}, {"url", nullptr}}));
  }
  // Raw bytes travel untouched.
  Answers answers;
  EXPECT_EQ(send("detect_adobe_hosts", RawBytes{0, 1, 255}, answers), GateOutcome::launcher_command);
  EXPECT_EQ(std::get<RawBytes>(handed_.back().args), (RawBytes{0, 1, 255}));
}

TEST_F(Gate, RawBytesReachTheRealCommands) {
  real_dispatcher_ = true;
  // A command without arguments accepts them; one that reads an argument says why it cannot.
  auto hosts = answer("detect_adobe_hosts", RawBytes{1, 2, 3});
  ASSERT_TRUE(hosts.ok) << hosts.value;
  EXPECT_EQ(hosts.value.size(), 3u);
  EXPECT_EQ(hosts.value[0]["id"], "premiere");
  auto manifest = answer("fetch_manifest", RawBytes{1, 2, 3});
  EXPECT_EQ(manifest.value,
            "invalid args `url` for command `fetch_manifest`: command fetch_manifest expected a value for key url "
            "but the IPC call used a bytes payload");
  auto dir = answer("recommended_install_dir", std::string(R"({"scope":"User"})"));
  EXPECT_EQ(dir.value,
            "invalid args `scope` for command `recommended_install_dir`: unknown variant `User`, expected `user` or "
            "`system`");
}

TEST_F(Gate, AnotherWindowGetsNoneOfTheGrants) {
  auto other = std::make_shared<FakeWebview>("settings");
  auto version = answer("plugin:app|version", std::string("{}"), LOCAL_PAGE, other);
  EXPECT_EQ(version.value, "Command plugin:app|version not allowed by ACL");
  auto launcher = answer("launch_host_app", std::string("{}"), LOCAL_PAGE, other);
  EXPECT_EQ(launcher.value, "handed over");
}

TEST_F(Gate, ArgumentsThatAreNotJsonAreRefused) {
  auto value = answer("plugin:app|version", std::string("{nope"));
  EXPECT_EQ(value.value, "the arguments of command plugin:app|version are not JSON");
}

TEST(GateKey, AWrongKeyIsDroppedWithOneLogLineThatNamesNeitherKey) {
  // Keys read at their full length: a NUL and more after the key, or the key cut short, is wrong.
  const std::pair<std::string, std::string> requests[] = {
      {"detect_adobe_hosts", std::string(64, 'b')},
      {"plugin:app|version", ""},
      {"plugin:app|version", KEY + std::string(1, '\0') + "more"},
      {"plugin:app|version", KEY.substr(0, 63)},
      // A page's text cannot forge a record of its own.
      {"fetch_manifest\nINFO zerkavo_shell::gate: forged\r\\x00" + std::string(1, '\0'), "nope"},
      {std::string(5000, 'n'), "nope"},
  };
  auto child = testing::run_in_child(
      [&] {
        init_logging();
        FakeApp app;
        CommandGate gate(app.context().grants, InvokeKeys{KEY, OTHER_PAGE_KEY},
                         [](CommandRequest&) -> bool { std::abort(); }, {}, {}, app);
        bool answered = false;
        for (const auto& [name, key] : requests) {
          auto outcome = gate.handle(PageRequest{name, std::string("{"), LOCAL_PAGE, key, nullptr,
                                                 Reply([&](ReplyValue) { answered = true; })});
          if (outcome != GateOutcome::dropped || answered) std::abort();
        }
      },
      {{"ZERKAVO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  auto out = testing::split_lines(child.out);
  ASSERT_EQ(out.size(), std::size(requests)) << child.out;
  EXPECT_THAT(out[0], ::testing::HasSubstr("ERROR zerkavo_shell::gate: the invoke key of a request for "
                                           "`detect_adobe_hosts` did not match"));
  EXPECT_THAT(out[4], ::testing::HasSubstr("for `fetch_manifest\\nINFO zerkavo_shell::gate: forged\\r\\\\x00\\x00` "
                                           "did not match"));
  EXPECT_THAT(out[5], ::testing::HasSubstr("for `" + std::string(PAGE_TEXT_LOG_LIMIT, 'n') + "… (5000 bytes)` did not match"));
  for (const auto& line : out) {
    EXPECT_EQ(line.find(KEY.substr(0, 63)), std::string::npos);
    EXPECT_EQ(line.find(std::string(64, 'b')), std::string::npos);
    EXPECT_LT(line.size(), 400u);
  }
}

TEST(PageTextForLog, EscapesWhatCouldEndOrColourARecordAndBoundsTheLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"plugin:app|version", "plugin:app|version"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"back\\slash", "back\\\\slash"},
      {"\x7f", "\\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"next\xc2\x85line\xe2\x80\xa8sep", "next\\u{0085}line\\u{2028}sep"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(page_text_for_log(text), shown) << text;
  EXPECT_EQ(page_text_for_log("abcdef", 3), "abc… (6 bytes)");
  // A character is never cut in half.
  EXPECT_EQ(page_text_for_log("ab\xc3\xa9z", 3), "ab\xc3\xa9… (5 bytes)");
}

TEST_F(Gate, TheStepsRunInOrderBeforeTheArgumentsAreRead) {
  struct Case {
    std::string name;
    std::string page;
    std::string key;
    GateOutcome outcome;
    std::string answer;
  };
  const std::string not_json = "{nope";
  const Case cases[] = {
      // A foreign page is refused by the grants, whatever it sent.
      {"fetch_manifest", FOREIGN_PAGE, KEY, GateOutcome::refused, "Command fetch_manifest not allowed by ACL"},
      {"plugin:app|version", FOREIGN_PAGE, KEY, GateOutcome::refused,
       "Command plugin:app|version not allowed by ACL"},
      {"plugin:nowhere|thing", LOCAL_PAGE, KEY, GateOutcome::refused,
       "Command plugin:nowhere|thing not allowed by ACL"},
      {"plugin:image|new", LOCAL_PAGE, KEY, GateOutcome::refused, "plugin image not found"},
      // The key handed to documents that are not the launcher's never makes a request local.
      {"fetch_manifest", LOCAL_PAGE, OTHER_PAGE_KEY, GateOutcome::refused, "Command fetch_manifest not allowed by ACL"},
      {"plugin:app|version", LOCAL_PAGE, OTHER_PAGE_KEY, GateOutcome::refused,
       "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", FOREIGN_PAGE, OTHER_PAGE_KEY, GateOutcome::refused,
       "Command plugin:app|version not allowed by ACL"},
      // Only a request that passed is told that its arguments cannot be read.
      {"fetch_manifest", LOCAL_PAGE, KEY, GateOutcome::refused, "the arguments of command fetch_manifest are not JSON"},
      {"plugin:app|version", LOCAL_PAGE, KEY, GateOutcome::refused,
       "the arguments of command plugin:app|version are not JSON"},
  };
  for (const auto& c : cases) {
    Answers answers;
    EXPECT_EQ(send(c.name, not_json, answers, c.page, nullptr, c.key), c.outcome) << c.name << " from " << c.page;
    auto value = answers.wait(0ms);
    ASSERT_TRUE(value) << c.name;
    EXPECT_FALSE(value->ok);
    EXPECT_EQ(value->value, c.answer) << c.name << " from " << c.page;
  }
  Answers dropped;
  EXPECT_EQ(send("fetch_manifest", not_json, dropped, FOREIGN_PAGE, nullptr, std::string(64, 'd')),
            GateOutcome::dropped);
  EXPECT_EQ(dropped.count(), 0u);
  EXPECT_TRUE(handed_.empty());
}

TEST_F(Gate, NamesAreReadWholeWithTheirNuls) {
  real_dispatcher_ = true;
  auto with_nul = [](std::string_view front, std::string_view back) {
    return std::string(front) + std::string(1, '\0') + std::string(back);
  };
  const std::pair<std::string, std::string> cases[] = {
      {with_nul("fetch_manifest", "x"), "Command " + with_nul("fetch_manifest", "x") + " not found"},
      {with_nul("fetch_manifest", ""), "Command " + with_nul("fetch_manifest", "") + " not found"},
      {with_nul("plugin:app|version", "junk"), "Command " + with_nul("plugin:app|version", "junk") + " not allowed by ACL"},
  };
  for (const auto& [name, text] : cases) {
    auto value = answer(name, std::string("{}"));
    EXPECT_FALSE(value.ok);
    EXPECT_EQ(value.value, text);
  }
}

TEST_F(Gate, EventsReachTheListenersOfTheirNameUntilTheyUnlisten) {
  auto other = std::make_shared<FakeWebview>("main");
  auto first = answer("plugin:event|listen",
                      std::string(R"({"event":"plugin:install-progress","target":{"kind":"Any"},"handler":11})"));
  auto second = answer("plugin:event|listen",
                       std::string(R"({"event":"plugin:install-progress","target":{"kind":"Any"},"handler":12})"),
                       LOCAL_PAGE, other);
  auto unrelated = answer("plugin:event|listen", std::string(R"({"event":"other","handler":13})"));
  ASSERT_TRUE(first.ok && second.ok && unrelated.ok);
  EXPECT_NE(first.value, second.value);

  // As the install emits it: from a worker, through the router, on the main thread.
  ordered_json progress{{"bundleId", "com.example.panel"}, {"phase", "downloading"}, {"bytesDone", 10},
                        {"bytesTotal", nullptr}};
  std::thread([&] { router_->emit("plugin:install-progress", progress); }).join();
  EXPECT_TRUE(main_->calls.empty());
  queue_.run_pending();
  ASSERT_EQ(main_->calls.size(), 1u);
  EXPECT_EQ(main_->calls[0].first, 11u);
  EXPECT_EQ(main_->calls[0].second.dump(),
            ordered_json({{"event", "plugin:install-progress"}, {"id", first.value}, {"payload", progress}}).dump());
  ASSERT_EQ(other->calls.size(), 1u);
  EXPECT_EQ(other->calls[0].first, 12u);

  auto unlisten = answer("plugin:event|unlisten",
                         std::string(R"({"event":"plugin:install-progress","eventId":)" + first.value.dump() + "}"));
  EXPECT_TRUE(unlisten.ok);
  EXPECT_EQ(unlisten.value, nullptr);
  // The page's own emit takes the same road.
  EXPECT_TRUE(answer("plugin:event|emit", std::string(R"({"event":"plugin:install-progress","payload":[1]})")).ok);
  queue_.run_pending();
  EXPECT_EQ(main_->calls.size(), 1u);
  ASSERT_EQ(other->calls.size(), 2u);
  EXPECT_EQ(other->calls[1].second["payload"], ordered_json::array({1}));

  // A listener of a document the web view has left is forgotten.
  other->document_ = 2;
  router_->emit("plugin:install-progress", progress);
  queue_.run_pending();
  EXPECT_EQ(other->calls.size(), 2u);
}

TEST_F(Gate, EmitToReachesTheAddressedWebViewOnly) {
  // A second window has no grants, so its listener is made on the group directly.
  auto settings = std::make_shared<FakeWebview>("settings");
  EventGroup events(*router_);
  auto call = [&](std::string command, json args, std::shared_ptr<Webview> from) {
    Answers answers;
    CommandRequest request{command, std::move(args), answers.reply(), {}};
    EXPECT_TRUE(events.handle(command, request, Caller{app_, std::move(from)}));
    return *answers.wait(0ms);
  };
  ASSERT_TRUE(call("listen", {{"event", "ping"}, {"handler", 1}}, main_).ok);
  ASSERT_TRUE(call("listen", {{"event", "ping"}, {"handler", 2}}, settings).ok);
  ASSERT_TRUE(call("emit_to", {{"event", "ping"}, {"target", {{"kind", "Webview"}, {"label", "settings"}}}}, main_).ok);
  EXPECT_TRUE(main_->calls.empty());
  ASSERT_EQ(settings->calls.size(), 1u);
  EXPECT_EQ(settings->calls[0].first, 2u);
  EXPECT_EQ(settings->calls[0].second["payload"], nullptr);
  ASSERT_TRUE(call("emit_to", {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"payload", 5}}, main_).ok);
  EXPECT_EQ(main_->calls.size(), 1u);
  EXPECT_EQ(settings->calls.size(), 2u);
}

TEST_F(Gate, EventArgumentsAreChecked) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"handler":1})", "invalid args `event` for command `listen`: command listen missing required key event"},
      {R"({"event":"a b","handler":1})",
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, "
       "`:` and `_`."},
      {R"({"event":"x","handler":-1})", "invalid args `handler` for command `listen`: invalid type: integer `-1`, "
                                        "expected u64"},
      {R"({"event":"x","target":"main","handler":1})",
       "invalid args `target` for command `listen`: invalid type: string \"main\", expected an event target"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(answer("plugin:event|listen", args).value, text) << args;
}

TEST_F(Gate, OpenerAndShellOpenOnlyWhatTheirScopesAllow) {
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"plugin:opener|open_url", "https://zerkavo.example/changes", std::nullopt},
      {"plugin:opener|open_url", "mailto:support@zerkavo.example", std::nullopt},
      {"plugin:opener|open_url", "file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", "javascript:alert(1)", "Not allowed to open url javascript:alert(1)"},
      {"plugin:opener|open_url", "zerkavo://localhost/index.html",
       "Not allowed to open url zerkavo://localhost/index.html"},
      {"plugin:shell|open", "https://zerkavo.example/", std::nullopt},
      {"plugin:shell|open", "tel:0123456", std::nullopt},
      {"plugin:shell|open", "/usr/bin/xterm", "Not allowed to open path /usr/bin/xterm"},
      {"plugin:shell|open", "https://", "Not allowed to open path https://"},
      {"plugin:shell|open", "file:///tmp", "Not allowed to open path file:///tmp"},
  };
  std::vector<std::string> expected_opened;
  for (const auto& [command, target, refusal] : cases) {
    std::string key = command.ends_with("open_url") ? "url" : "path";
    auto value = answer(command, json{{key, target}}.dump());
    if (refusal) {
      EXPECT_EQ(value.value, *refusal);
    } else {
      EXPECT_TRUE(value.ok) << value.value;
      expected_opened.push_back(target);
    }
  }
  EXPECT_EQ(app_.opened, expected_opened);
}

TEST_F(Gate, ProcessAndDialogReachTheApplication) {
  EXPECT_TRUE(answer("plugin:process|exit", std::string(R"({"code":3})")).ok);
  EXPECT_EQ(answer("plugin:process|exit", std::string(R"({"code":"3"})")).value,
            "invalid args `code` for command `exit`: invalid type: string \"3\", expected i32");
  EXPECT_TRUE(answer("plugin:process|restart", std::string("{}")).ok);
  EXPECT_EQ(app_.exits, std::vector<int>{3});
  EXPECT_EQ(app_.restarts, 1);

  Answers answers;
  EXPECT_EQ(send("plugin:dialog|message", std::string(R"({"message":"Done","title":"Zerkavo","kind":"warning"})"),
                 answers),
            GateOutcome::group_command);
  // Answered when the user closes it.
  EXPECT_EQ(answers.count(), 0u);
  ASSERT_EQ(app_.dialogs.size(), 1u);
  EXPECT_EQ(app_.dialogs[0], (std::array<std::string, 4>{"main", "Done", "Zerkavo", "warning"}));
  app_.close_dialog("Ok");
  EXPECT_EQ(answers.wait(0ms)->value, "Ok");
}

TEST(Channels, DeliverTheirMessagesInOrderToTheirCallback) {
  auto page = std::make_shared<FakeWebview>("main");
  CommandRequest request{"download_and_install", json{{"onEvent", "__CHANNEL__:4711"}}, Reply([](ReplyValue) {}), {}};
  auto channel = read_channel_argument(request, "onEvent", page);
  ASSERT_TRUE(channel);
  for (int chunk = 0; chunk < 3; ++chunk) (*channel)->send(ordered_json{{"chunkLength", chunk}});
  ASSERT_EQ(page->calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(page->calls[i].first, 4711u);
    EXPECT_EQ(page->calls[i].second.dump(), ordered_json({{"index", i}, {"message", {{"chunkLength", i}}}}).dump());
  }
  for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:12x", "4711", "__channel__:1"}) {
    CommandRequest wrong{"download", json{{"onEvent", bad}}, Reply([](ReplyValue) {}), {}};
    auto refused = read_channel_argument(wrong, "onEvent", page);
    ASSERT_FALSE(refused) << bad;
    EXPECT_THAT(refused.error().text(), ::testing::HasSubstr("expected a channel"));
  }
}

}  // namespace
}  // namespace zerkavo::shell
