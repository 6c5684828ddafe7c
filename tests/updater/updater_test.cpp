// The self-update service through the real gate and grants: a feed and an update served from
// 127.0.0.1, signatures made with minisign and throwaway keys, and a stand-in program file that
// the update replaces.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "lib/config.hpp"
#include "shell/command_gate.hpp"
#include "shell/core_groups.hpp"
#include "updater/minisign.hpp"
#include "updater/program_file.hpp"
#include "updater/update_feed.hpp"
#include "updater/updater.hpp"
#include "support/display.hpp"
#include "support/http_test_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::TempDir;

const std::string KEY(64, 'k');
const std::string LOCAL_PAGE = "zerkavo://localhost/index.html";
const std::string FEED_PATH = "/updater/launcher/latest.json";
const std::string UPDATE_PATH = "/updates/zerkavo-plugin-launcher";
const std::string OLD_PROGRAM = "#!/bin/sh\necho old program\n";

std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Several hundred kilobytes that no two offsets share, so a lost or repeated piece shows.
std::string new_program() {
  std::string bytes;
  for (int i = 0; bytes.size() < 300'000; ++i) bytes += "new program line " + std::to_string(i) + "\n";
  return bytes;
}

void run_minisign(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/usr/bin/minisign");  // from the minisign package
  auto result = testing::run_process({arguments, {}, "", std::nullopt});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
}

// A throwaway key pair without a password.
struct KeyPair {
  explicit KeyPair(const fs::path& dir) : public_file(dir / "key.pub"), secret_file(dir / "key.sec") {
    run_minisign({"-G", "-W", "-p", public_file, "-s", secret_file});
  }
  // The configuration's form: base64 of the key file.
  std::string config_value() const { return base64(testing::read_file(public_file)); }
  // The feed's form: base64 of the signature file.
  std::string sign(const fs::path& file, bool legacy = false) const {
    fs::path signature = file.string() + ".minisig";
    std::vector<std::string> arguments{"-S", "-s", secret_file, "-m", file, "-x", signature};
    if (legacy) arguments.push_back("-l");
    run_minisign(arguments);
    return base64(testing::read_file(signature));
  }
  fs::path public_file;
  fs::path secret_file;
};

class RecordingWebview final : public shell::Webview {
 public:
  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return label_; }
  std::uint64_t document() const override { return 1; }
  void call_back(std::uint64_t, std::uint64_t callback_id, const ordered_json& data) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(callback_id, data);
  }
  // The messages of one channel, put in the order of their index as the page's channel does.
  std::vector<ordered_json> channel_messages(std::uint64_t callback_id) {
    std::lock_guard lock(mutex_);
    std::map<std::uint64_t, ordered_json> by_index;
    for (const auto& [id, data] : calls_) {
      if (id == callback_id) by_index.emplace(data.at("index").get<std::uint64_t>(), data.at("message"));
    }
    std::vector<ordered_json> messages;
    for (auto& [index, message] : by_index) {
      EXPECT_EQ(index, messages.size()) << "a channel index is missing or repeated";
      messages.push_back(message);
    }
    return messages;
  }

 private:
  std::string label_ = "main";
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, ordered_json>> calls_;
};

class ContextApp final : public shell::AppControl {
 public:
  explicit ContextApp(shell::AppContext context) : context_(std::move(context)) {}
  const shell::AppContext& context() const override { return context_; }
  void exit(int) override {}
  std::expected<void, std::string> restart() override { return {}; }
  std::expected<void, std::string> open_with_system(const std::string&) override { return {}; }
  void show_message(std::string_view, shell::MessageDialog, std::function<void(std::string)>) override {}

 private:
  shell::AppContext context_;
};

class Answer {
 public:
  Reply reply() {
    return Reply([this](ReplyValue value) {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      arrived_.notify_all();
    });
  }
  ReplyValue wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 20s, [this] { return value_.has_value(); });
    return value_.value_or(ReplyValue{false, "no answer"});
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<ReplyValue> value_;
};

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_dir_ = new TempDir;
    fs::create_directory(keys_dir_->path() / "maker");
    fs::create_directory(keys_dir_->path() / "other");
    maker_ = new KeyPair(keys_dir_->path() / "maker");
    other_ = new KeyPair(keys_dir_->path() / "other");
  }
  static void TearDownTestSuite() {
    delete maker_;
    delete other_;
    delete keys_dir_;
  }

  Updater() {
    testing::write_file(target_, OLD_PROGRAM);
    fs::permissions(target_, fs::perms(0755));
    testing::write_file(update_file_, update_);
  }

  // The gate with the real grants, the configuration's updater settings pointed at the test
  // server and signed with the throwaway key, and the updater allowed plain http.
  shell::CommandGate& gate(bool allow_plain_http = true, std::optional<std::string> feed_url = std::nullopt) {
    shell::AppContext context = build_context(shell::AssetTable{});
    context.plugin_config["updater"]["endpoints"] = json::array({feed_url.value_or(server_.url(FEED_PATH))});
    context.plugin_config["updater"]["pubkey"] = maker_->config_value();
    app_ = std::make_unique<ContextApp>(std::move(context));
    std::vector<shell::Plugin> groups{{"app", std::make_shared<shell::AppGroup>()},
                               {"updater", std::make_shared<UpdaterGroup>(
                                               UpdaterOptions{allow_plain_http, target_.string()})}};
    gate_ = std::make_unique<shell::CommandGate>(app_->context().grants, shell::InvokeKeys{KEY, std::string(64, 'o')},
                                                 nullptr, std::move(groups), CommandContext{nullptr, nullptr}, *app_);
    return *gate_;
  }

  ReplyValue call(const std::string& name, const json& args) {
    if (!gate_) gate();
    Answer answer;
    gate_->handle(shell::PageRequest{name, args.dump(), LOCAL_PAGE, KEY, webview_, answer.reply()});
    return answer.wait();
  }

  void serve_feed(const std::string& version, const std::string& signature) {
    json document{{"version", version},
                  {"date", "2025-06-01T12:00:00Z"},
                  {"notes", "Faster installs"},
                  {"platforms", {{std::string(UPDATE_PLATFORM), {{"url", server_.url(UPDATE_PATH)}, {"signature", signature}}}}}};
    server_.route(FEED_PATH, testing::respond(200, document.dump(), {{"Content-Type", "application/json"}}));
  }

  // Checks and answers the offer's handle.
  std::uint64_t offer(const std::string& signature, const std::string& version = "0.4.0") {
    serve_feed(version, signature);
    auto answer = call("plugin:updater|check", json::object());
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.ok && answer.value.is_object() ? answer.value.at("rid").get<std::uint64_t>() : 0;
  }

  ReplyValue download_and_install(std::uint64_t rid, std::uint64_t channel = 7) {
    return call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
  }

  std::size_t artefact_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.target == UPDATE_PATH;
    return count;
  }

  // The program file is as it was and nothing was left beside it.
  void expect_program_untouched() {
    EXPECT_TRUE(testing::read_file(target_) == OLD_PROGRAM) << "the program file changed";
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0755));
    expect_nothing_staged();
  }
  void expect_nothing_staged() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_dir_)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"zerkavo-plugin-launcher"});
  }

  static inline TempDir* keys_dir_ = nullptr;
  static inline KeyPair* maker_ = nullptr;
  static inline KeyPair* other_ = nullptr;

  TempDir dir_;
  fs::path program_dir_ = [this] {
    fs::create_directory(dir_.path() / "bin");
    return dir_.path() / "bin";
  }();
  fs::path target_ = program_dir_ / "zerkavo-plugin-launcher";
  std::string update_ = new_program();
  fs::path update_file_ = dir_.path() / "update";
  testing::HttpTestServer server_;
  std::shared_ptr<RecordingWebview> webview_ = std::make_shared<RecordingWebview>();
  std::unique_ptr<ContextApp> app_;
  std::unique_ptr<shell::CommandGate> gate_;
};

TEST_F(Updater, CheckOffersOnlyAVersionNewerThanTheRunningOne) {
  const std::pair<const char*, bool> cases[] = {
      {"0.3.14", true},       {"0.4.0-beta.1", true},  {"1.0.0", true},   {"0.3.13", false},
      {"0.3.13+build.7", false}, {"0.3.13-rc.1", false}, {"0.3.12", false}, {"0.3.9", false},
  };
  std::string signature = maker_->sign(update_file_);
  for (const auto& [version, offered] : cases) {
    serve_feed(version, signature);
    auto answer = call("plugin:updater|check", json::object());
    ASSERT_TRUE(answer.ok) << version << ": " << answer.value.dump();
    EXPECT_EQ(answer.value.is_object(), offered) << version << ": " << answer.value.dump();
  }
}

TEST_F(Updater, AnOfferDescribesTheReleaseWithAHandle) {
  serve_feed("0.4.0", "c2lnbmF0dXJl");
  auto first = call("plugin:updater|check", json::object());
  auto second = call("plugin:updater|check", {{"target", "darwin-aarch64"}, {"headers", {{"X", "y"}}}});
  ASSERT_TRUE(first.ok && second.ok) << first.value.dump() << second.value.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ(first.value["currentVersion"], "0.3.13");
  EXPECT_EQ(first.value["version"], "0.4.0");
  EXPECT_EQ(first.value["date"], "2025-06-01T12:00:00Z");
  EXPECT_EQ(first.value["body"], "Faster installs");
  EXPECT_EQ(first.value["rawJson"]["platforms"][std::string(UPDATE_PLATFORM)]["signature"], "c2lnbmF0dXJl");
  EXPECT_TRUE(first.value["rid"].is_number_unsigned());
  EXPECT_NE(first.value["rid"], second.value["rid"]);
  // The page's arguments change nothing about where the feed is asked.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.target, FEED_PATH);
    EXPECT_EQ(request.header("User-Agent"), "ZerkavoLauncher/0.3.13");
  }
}

TEST_F(Updater, AFeedWithoutDateNotesOrThisPlatformStillReads) {
  server_.route(FEED_PATH, testing::respond(200, R"({"version":"0.4.0","date":null})"));
  auto no_platform = call("plugin:updater|check", json::object());
  EXPECT_TRUE(no_platform.ok);
  EXPECT_EQ(no_platform.value, nullptr);

  server_.route(FEED_PATH, testing::respond(200, json{{"version", "0.4.0"},
                                                      {"platforms", {{std::string(UPDATE_PLATFORM),
                                                                      {{"url", server_.url(UPDATE_PATH)},
                                                                       {"signature", "x"}}}}}}
                                                     .dump()));
  auto bare = call("plugin:updater|check", json::object());
  ASSERT_TRUE(bare.ok) << bare.value.dump();
  EXPECT_EQ(bare.value["date"], nullptr);
  EXPECT_EQ(bare.value["body"], nullptr);
}

TEST_F(Updater, AFeedThatCannotBeReadFailsTheCheck) {
  const std::string platform(UPDATE_PLATFORM);
  const std::pair<testing::ScriptedResponse, std::string> cases[] = {
      {testing::respond(404, "gone"), "could not fetch the update feed: HTTP status client error (404 Not Found) for url (" +
                                          server_.url(FEED_PATH) + ")"},
      {testing::respond(200, "<html>"), "the update feed is not valid: it is not JSON"},
      {testing::respond(200, "[]"), "the update feed is not valid: it is not a JSON object"},
      {testing::respond(200, R"({"notes":"x"})"), "the update feed is not valid: `version` is missing"},
      {testing::respond(200, R"({"version":4})"), "the update feed is not valid: `version` is not a text"},
      {testing::respond(200, R"({"version":"v0.4"})"),
       "the update feed is not valid: `version` \"v0.4\" is not a semantic version"},
      {testing::respond(200, R"({"version":"0.4.0","notes":["x"]})"),
       "the update feed is not valid: `notes` is not a text"},
      {testing::respond(200, R"({"version":"0.4.0","platforms":{")" + platform + R"(":{"url":"x"}}})"),
       "the update feed is not valid: `signature` is missing for " + platform},
      {testing::respond(200, R"({"version":"0.4.0","platforms":{")" + platform +
                                 R"(":{"url":"ftp://host/p","signature":"x"}}})"),
       "the update feed is not valid: `url` for " + platform + " is not an https address: ftp://host/p"},
      {testing::cut_short(100, R"({"version":)"),
       "could not fetch the update feed: error decoding response body"},
      {testing::switch_protocols_then(std::string(300'000, ' ')),
       "could not fetch the update feed: error sending request for url (" + server_.url(FEED_PATH) + ")"},
      {testing::redirect_to("data:application/json,{}"),
       "could not fetch the update feed: error following redirect for url (" + server_.url(FEED_PATH) + ")"},
  };
  for (const auto& [response, error] : cases) {
    server_.route(FEED_PATH, response);
    auto answer = call("plugin:updater|check", json::object());
    EXPECT_FALSE(answer.ok) << error;
    EXPECT_EQ(answer.value, error);
  }
}

TEST_F(Updater, AShippedUpdaterAsksNothingOverPlainHttp) {
  serve_feed("0.4.0", maker_->sign(update_file_));
  gate(/*allow_plain_http=*/false);
  auto answer = call("plugin:updater|check", json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "the update feed's address is not https: " + server_.url(FEED_PATH));
  EXPECT_TRUE(server_.requests().empty());

  // A feed on https must name its downloads on https too.
  auto feed = parse_update_feed(
      json{{"version", "0.4.0"}, {"platforms", {{"p", {{"url", "http://host/p"}, {"signature", "x"}}}}}}.dump(), "p",
      /*require_https=*/true);
  ASSERT_FALSE(feed);
  EXPECT_EQ(feed.error(), "`url` for p is not an https address: http://host/p");
  EXPECT_TRUE(parse_update_feed(
      json{{"version", "0.4.0"}, {"platforms", {{"p", {{"url", "https://host/p"}, {"signature", "x"}}}}}}.dump(), "p",
      true));
}

TEST_F(Updater, DownloadAndInstallReportsTheDownloadAndReplacesTheProgram) {
  struct Case {
    const char* name;
    testing::ScriptedResponse response;
    ordered_json content_length;
  };
  const std::vector<std::string> pieces{update_.substr(0, 100'000), update_.substr(100'000, 100'000),
                                        update_.substr(200'000)};
  const Case cases[] = {
      {"announced", testing::respond(200, update_), update_.size()},
      {"chunked", testing::respond_chunked(200, pieces), nullptr},
  };
  std::uint64_t channel = 100;
  for (const auto& c : cases) {
    testing::write_file(target_, OLD_PROGRAM);
    server_.route(UPDATE_PATH, c.response);
    std::uint64_t rid = offer(maker_->sign(update_file_));
    auto answer = download_and_install(rid, ++channel);
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr);

    auto messages = webview_->channel_messages(channel);
    ASSERT_GE(messages.size(), 3u) << c.name;
    EXPECT_EQ(messages.front(), (ordered_json{{"event", "Started"}, {"data", {{"contentLength", c.content_length}}}}))
        << c.name;
    EXPECT_EQ(messages.back(), (ordered_json{{"event", "Finished"}})) << c.name;
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
      EXPECT_EQ(messages[i]["event"], "Progress") << c.name;
      received += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, update_.size()) << c.name;

    EXPECT_TRUE(testing::read_file(target_) == update_) << c.name << ": the update is not in place";
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0755)) << c.name;
    expect_nothing_staged();
  }
}

TEST_F(Updater, TheOldProgramFileIsSwappedOutNotOverwritten) {
  server_.route(UPDATE_PATH, testing::respond(200, update_));
  fs::permissions(target_, fs::perms(0750));
  std::uint64_t rid = offer(maker_->sign(update_file_));
  // A running program keeps the file it was started from.
  int running = ::open(target_.c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  auto answer = download_and_install(rid);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  std::string kept(OLD_PROGRAM.size() + 1, '\0');
  kept.resize(static_cast<std::size_t>(::pread(running, kept.data(), kept.size(), 0)));
  ::close(running);
  EXPECT_EQ(kept, OLD_PROGRAM);
  EXPECT_TRUE(testing::read_file(target_) == update_) << "the update is not in place";
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));
}

TEST_F(Updater, ALegacySignatureIsAcceptedToo) {
  server_.route(UPDATE_PATH, testing::respond(200, update_));
  auto answer = download_and_install(offer(maker_->sign(update_file_, /*legacy=*/true)));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(testing::read_file(target_) == update_) << "the update is not in place";
}

TEST_F(Updater, AnUpdateThatDoesNotVerifyIsNeverInstalled) {
  fs::path other_file = dir_.path() / "other";
  testing::write_file(other_file, "some other program");
  std::string good = maker_->sign(update_file_);
  std::string good_text(reinterpret_cast<const char*>(decode_base64(good)->data()), decode_base64(good)->size());
  std::string forged_comment = good_text;
  forged_comment.replace(forged_comment.find("\ntrusted comment: ") + 18, 9, "forged by");
  std::string key_id = key_id_text(parse_public_key(testing::read_file(maker_->public_file))->key_id);
  std::string other_id = key_id_text(parse_public_key(testing::read_file(other_->public_file))->key_id);

  struct Case {
    std::string signature;
    std::string error;
    bool downloads;
  };
  const Case cases[] = {
      {maker_->sign(other_file), "the update's signature is not valid: it does not match the downloaded file", true},
      {maker_->sign(other_file, true), "the update's signature is not valid: it does not match the downloaded file",
       true},
      {other_->sign(update_file_),
       "the update's signature is not valid: it was made with the key " + other_id + ", not with the key " + key_id,
       false},
      {base64(forged_comment), "the update's signature is not valid: its trusted comment does not verify", false},
      {base64("untrusted comment: x\nnot a signature\n"),
       "the update's signature is not valid: it is not a minisign signature", false},
      {"%%%", "the update's signature is not valid: it is not base64", false},
  };
  server_.route(UPDATE_PATH, testing::respond(200, update_));
  for (const auto& c : cases) {
    std::size_t requests_before = artefact_requests();
    auto answer = download_and_install(offer(c.signature));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
    EXPECT_EQ(artefact_requests() - requests_before, c.downloads ? 1u : 0u) << c.error;
    expect_program_untouched();
  }
}

TEST_F(Updater, AFailedDownloadLeavesTheProgramAlone) {
  struct Case {
    testing::ScriptedResponse response;
    std::string error;
    bool started;  // an accepted head came: the page heard "Started" first, else nothing at all
  };
  const Case cases[] = {
      {testing::cut_short(update_.size(), update_.substr(0, 1000)),
       "could not download the update: error decoding response body", true},
      {testing::respond(404, "gone"),
       "could not download the update: HTTP status client error (404 Not Found) for url (" + server_.url(UPDATE_PATH) +
           ")",
       false},
      {testing::switch_protocols_then(update_),
       "could not download the update: error sending request for url (" + server_.url(UPDATE_PATH) + ")", false},
      {testing::redirect_to("mailto:someone@example.com"),
       "could not download the update: error following redirect for url (" + server_.url(UPDATE_PATH) + ")", false},
  };
  std::string signature = maker_->sign(update_file_);
  std::uint64_t channel = 200;
  for (const auto& c : cases) {
    server_.route(UPDATE_PATH, c.response);
    auto answer = download_and_install(offer(signature), ++channel);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
    expect_program_untouched();
    auto messages = webview_->channel_messages(channel);
    EXPECT_EQ(messages.empty(), !c.started) << c.error;
    if (!messages.empty()) {
      EXPECT_EQ(messages.front()["event"], "Started") << c.error;
    }
  }
}

TEST_F(Updater, DownloadKeepsTheVerifiedUpdateForInstall) {
  server_.route(UPDATE_PATH, testing::respond(200, update_));
  std::uint64_t rid = offer(maker_->sign(update_file_));

  auto early = call("plugin:updater|install", {{"rid", rid}});
  EXPECT_EQ(early.value, "the update 0.4.0 has not been downloaded");
  auto unknown = call("plugin:updater|install", {{"rid", rid + 50}});
  EXPECT_EQ(unknown.value, "there is no pending update with id " + std::to_string(rid + 50));

  auto downloaded = call("plugin:updater|download", {{"rid", rid}});
  ASSERT_TRUE(downloaded.ok) << downloaded.value.dump();
  EXPECT_EQ(testing::read_file(target_), OLD_PROGRAM);

  auto installed = call("plugin:updater|install", {{"rid", rid}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_TRUE(testing::read_file(target_) == update_) << "the update is not in place";
  expect_nothing_staged();
  // The handle stays: a retry after a failed restart downloads and installs again.
  EXPECT_TRUE(download_and_install(rid).ok);
}

TEST_F(Updater, AnInstallThatCannotWriteBesideTheProgramFails) {
  server_.route(UPDATE_PATH, testing::respond(200, update_));
  std::uint64_t rid = offer(maker_->sign(update_file_));
  ASSERT_TRUE(call("plugin:updater|download", {{"rid", rid}}).ok);
  fs::remove(target_);
  auto answer = call("plugin:updater|install", {{"rid", rid}});
  EXPECT_EQ(answer.value, "could not install the update: No such file or directory (os error 2)");

  fs::remove_all(program_dir_);
  auto missing_folder = download_and_install(rid);
  EXPECT_EQ(missing_folder.value, "could not install the update: No such file or directory (os error 2)");
  EXPECT_EQ(artefact_requests(), 1u);
}

TEST_F(Updater, SetUpRemovesTheLeftoverOfAnInterruptedUpdate) {
  fs::path leftover = program_dir_ / ".zerkavo-plugin-launcher.update-x7Kp2Q";
  testing::write_file(leftover, update_.substr(0, 100'000));
  gate();
  EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(leftover); }, 20s)) << "the leftover is still there";
  expect_program_untouched();
}

TEST_F(Updater, OnlyLeftoversThatNoWriterHoldsAreRemoved) {
  fs::path leftover = program_dir_ / ".zerkavo-plugin-launcher.update-Qz09aB";
  testing::write_file(leftover, update_.substr(0, 1000));
  auto held = StagedProgram::create(target_.string());
  ASSERT_TRUE(held) << held.error().text();
  std::vector<std::string> kept{"zerkavo-plugin-launcher", fs::path(held->path()).filename()};
  for (const char* name : {".zerkavo-plugin-launcher.update-Qz09a", ".zerkavo-plugin-launcher.update-Qz09aBc",
                           ".zerkavo-plugin-launcher.update-Qz-9aB", "zerkavo-plugin-launcher.update-Qz09aB",
                           ".zerkavo-plugin-launchers.update-Qz09aB"}) {
    testing::write_file(program_dir_ / name, "another file");
    kept.push_back(name);
  }
  // Under the staged name, but not a plain file: neither it nor what a link points to goes.
  fs::path elsewhere = dir_.path() / "elsewhere";
  testing::write_file(elsewhere, "not the launcher's");
  fs::create_symlink(elsewhere, program_dir_ / ".zerkavo-plugin-launcher.update-Link01");
  fs::create_directory(program_dir_ / ".zerkavo-plugin-launcher.update-Dir001");
  kept.insert(kept.end(), {".zerkavo-plugin-launcher.update-Link01", ".zerkavo-plugin-launcher.update-Dir001"});

  auto removed = remove_staged_leftovers(target_.string());
  ASSERT_TRUE(removed) << removed.error().text();
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ(removed->front().path, leftover.string());
  EXPECT_TRUE(removed->front().removed) << removed->front().removed.error().text();

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(program_dir_)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  std::ranges::sort(kept);
  EXPECT_EQ(names, kept);
  EXPECT_EQ(testing::read_file(elsewhere), "not the launcher's");
}

TEST_F(Updater, OneDownloadAtATime) {
  server_.route(UPDATE_PATH, testing::stall_mid_body(update_.size(), update_.substr(0, 10), 400ms));
  std::uint64_t rid = offer(maker_->sign(update_file_));
  Answer first;
  gate_->handle(shell::PageRequest{"plugin:updater|download_and_install",
                                   json{{"rid", rid}, {"onEvent", "__CHANNEL__:1"}}.dump(), LOCAL_PAGE, KEY, webview_,
                                   first.reply()});
  auto second = download_and_install(rid, 2);
  EXPECT_EQ(second.value, "an update is already being downloaded or installed");
  // The stalled body is not the signed file.
  EXPECT_EQ(first.wait().value, "the update's signature is not valid: it does not match the downloaded file");
  expect_program_untouched();
}

TEST_F(Updater, ArgumentsAreReadBeforeAnythingRuns) {
  const std::pair<json, std::string> cases[] = {
      {json::object(), "invalid args `rid` for command `download_and_install`: command download_and_install missing "
                       "required key rid"},
      {{{"rid", "one"}}, "invalid args `rid` for command `download_and_install`: invalid type: string \"one\", "
                         "expected u64"},
      {{{"rid", 1}, {"onEvent", 5}},
       "invalid args `onEvent` for command `download_and_install`: invalid type: integer `5`, expected a channel"},
  };
  for (const auto& [args, error] : cases) {
    auto answer = call("plugin:updater|download_and_install", args);
    EXPECT_EQ(answer.value, error);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(UpdateKey, TheCommittedPublicKeyReads) {
  auto text = decode_base64(UPDATE_PUBLIC_KEY);
  ASSERT_TRUE(text);
  auto key = parse_public_key(std::string(text->begin(), text->end()));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), "FA9DAEE2FCC80B02");
}

}  // namespace
}  // namespace zerkavo::updater
