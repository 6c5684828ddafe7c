// The install pipeline in-process, against a real HTTP server on 127.0.0.1 and real folders.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "digest/sha256.hpp"
#include "install/install_plugin.hpp"
#include "install/install_state.hpp"
#include "install/staging.hpp"
#include "lib/dispatcher.hpp"
#include "lib/managed_state.hpp"
#include "runtime/runtime.hpp"
#include "support/folder_snapshot.hpp"
#include "support/half_install.hpp"
#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FolderSnapshot;
using testing::HttpTestServer;
using testing::respond;
using testing::snapshot_folder;

// Records every progress event and lets a test act on one as it is sent.
class RecordingApp final : public AppHandle {
 public:
  // Converts the payload to an unordered json so that comparisons with json literals in the tests
  // ignore key order, while texts_ keeps the exact dumped text in the order it was sent. The hook
  // is copied under the lock and called after it is released, so a hook may call events(),
  // on_event() or the install state without deadlocking on mutex_. A hook that throws does so
  // after the event is already recorded, and the exception leaves emit() towards the sender.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::function<void(const json&)> hook;
    // ordered_json and json are distinct types, so a dump and parse round trip is the conversion
    // used here.
    json value = json::parse(payload.dump());
    {
      std::lock_guard lock(mutex_);
      // Every event this app receives must be an install progress event; any other name fails the
      // running test.
      EXPECT_EQ(event, INSTALL_PROGRESS_EVENT);
      texts_.push_back(payload.dump());
      events_.push_back(value);
      // Taking a copy means a concurrent on_event(nullptr) cannot destroy the function while it
      // runs.
      hook = hook_;
    }
    if (hook) hook(value);
  }
  void on_event(std::function<void(const json&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Returns copies of the recorded events whose bundleId matches, in arrival order, so a test can
  // inspect them while installs keep emitting.
  std::vector<json> events(const std::string& bundle_id) {
    std::lock_guard lock(mutex_);
    std::vector<json> found;
    for (const auto& e : events_) {
      if (e["bundleId"] == bundle_id) found.push_back(e);
    }
    return found;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Only the records are cleared; the hook stays in place until on_event replaces it.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    texts_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
  std::vector<std::string> texts_;
  // Empty when no hook is set; emit() checks this before calling it.
  std::function<void(const json&)> hook_;
};

// Builds the test ZXP archive: a manifest whose ExtensionBundleVersion attribute is the given
// version, a 200,000-byte index.html of 'x' and a 300,000-byte binary file. expect_installed()
// checks the unpacked index.html against the same 200,000 'x' bytes.
std::string package_with_version(const std::string& version) {
  return testing::build_zip({
      {"CSXS/manifest.xml",
       "<ExtensionManifest ExtensionBundleId=\"com.maker.panel\" ExtensionBundleVersion=\"" + version + "\"/>", 8},
      {"index.html", std::string(200'000, 'x'), 8},
      {"media/clip.bin", std::string(300'000, '\x7f'), 0},
  });
}

// A package in several pieces, so that the download delivers several chunks.
std::vector<std::string> pieces_of(const std::string& body, std::size_t count) {
  std::vector<std::string> pieces;
  // Ceiling division, so the pieces cover the whole body. For example, a 10-byte body with count 4
  // gives step 3 and pieces of 3, 3, 3 and 1 bytes. An empty body gives no pieces.
  std::size_t step = (body.size() + count - 1) / count;
  for (std::size_t at = 0; at < body.size(); at += step) pieces.push_back(body.substr(at, step));
  return pieces;
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7f from reaching toupper as negative values,
  // which the C library does not accept.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Hex SHA-256 of the given bytes, used as the expectedSha256 argument and to build the expected
// mismatch message.
std::string digest_of(const std::string& bytes) {
  Sha256 digest;
  digest.update(std::as_bytes(std::span(bytes)));
  return digest.finish_hex();
}

// The phases of a list of events, with "downloading" runs after the first folded into one.
std::vector<std::string> phases(const std::vector<json>& events) {
  // Only the first event keeps its own phase name; every later "downloading" becomes
  // "downloading+", and consecutive ones collapse into one. For example, the phases downloading,
  // downloading, downloading, installing, done give [downloading, downloading+, installing, done].
  // The tests can then compare phase sequences without depending on how many chunks arrived.
  std::vector<std::string> found;
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::string phase = events[i]["phase"];
    // The i > 1 guard keeps found.back() from being read while found is still empty at i == 0.
    if (i > 1 && phase == "downloading" && found.back() == "downloading+") continue;
    found.push_back(i > 0 && phase == "downloading" ? "downloading+" : phase);
  }
  return found;
}

// Members are initialised in declaration order. The temporary folder comes first and HOME is then
// pointed at it, so the pipeline's folders, extensions and downloads below, all land inside it.
// The context shares the recording app and a fresh managed state with every command the test
// dispatches.
class InstallPipeline : public ::testing::Test {
 protected:
  testing::TempDir temp;
  testing::ScopedEnv home{"HOME", temp.str()};
  HttpTestServer server;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  CommandContext context{app, make_managed_state()};
  // Folder under HOME where installs are unpacked; expect_installed() checks that installPath is
  // extension() inside it.
  const fs::path extensions = temp.path() / "Library/Application Support/Adobe/CEP/extensions";
  // Folder under HOME where the downloaded package is written as <bundle id>.zxp, as
  // package_file() shows.
  const fs::path downloads = temp.path() / "Library/Application Support/ZerkavoLauncher/downloads";
  const std::string package = package_with_version("2.0.0");

  fs::path extension(const std::string& bundle_id = "com.maker.panel") const { return extensions / bundle_id; }
  fs::path package_file(const std::string& bundle_id = "com.maker.panel") const { return downloads / (bundle_id + ".zxp"); }

  // Puts a version 1.0.0 extension in place with an extra settings.json. A successful install must
  // remove that file, because expect_installed() checks it is gone, and a failed one must leave
  // both files as they were.
  void install_old_version() {
    testing::write_file(extension() / "CSXS" / "manifest.xml",
                        "<ExtensionManifest ExtensionBundleVersion=\"1.0.0\"/>");
    testing::write_file(extension() / "settings.json", "{\"kept\": true}");
  }

  // The promise lives in a shared_ptr because the Reply callback is copied into the request and
  // may run on another thread after this function returns. The returned future becomes ready when
  // the command answers.
  std::future<ReplyValue> start(const std::string& command, json args) {
    auto answered = std::make_shared<std::promise<ReplyValue>>();
    auto future = answered->get_future();
    CommandRequest request{command, std::move(args), Reply([answered](ReplyValue value) { answered->set_value(value); }),
                           context};
    // dispatch_command must accept the command name; the answer itself arrives only through the
    // Reply.
    EXPECT_TRUE(dispatch_command(request));
    return future;
  }
  // Waits at most 60 seconds for the answer.
  ReplyValue run(const std::string& command, json args) {
    auto future = start(command, std::move(args));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      // Aborts the whole binary instead of returning, because without an answer there is no
      // ReplyValue to return and future.get() would block forever.
      std::abort();
    }
    return future.get();
  }
  // expectedSha256 is sent only when a digest is given, so "no digest" differs from an
  // empty-string digest, which the mismatch test sends and expects to be refused.
  ReplyValue install(const std::string& path, std::optional<std::string> digest = std::nullopt,
                     const std::string& bundle_id = "com.maker.panel") {
    json args{{"bundleId", bundle_id}, {"zxpUrl", server.url(path)}};
    if (digest) args["expectedSha256"] = *digest;
    return run("install_plugin", args);
  }
  bool cancel(const std::string& bundle_id = "com.maker.panel") {
    // cancel_install answers a bool, which is false when no install of that bundle id is
    // registered.
    return run("cancel_install", {{"bundleId", bundle_id}}).value.get<bool>();
  }
  // Lists staging entries directly under the extensions folder. The error_code overload makes a
  // missing extensions folder give an empty list instead of throwing.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(extensions, ignored)) {
      if (entry.path().filename().string().starts_with(STAGING_PREFIX)) found.push_back(entry.path().string());
    }
    return found;
  }
  // ASSERT_TRUE only returns from this helper; the caller goes on. The answer must carry exactly
  // bundleId, version and installPath in that order, the old settings.json must be gone, the
  // downloaded package must stay in downloads with the served bytes, and no staging folder may
  // remain.
  void expect_installed(const ReplyValue& answer, const std::string& bundle_id = "com.maker.panel") {
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, (nlohmann::ordered_json{
                                {"bundleId", bundle_id}, {"version", "2.0.0"}, {"installPath", extension(bundle_id).string()}}));
    EXPECT_TRUE(testing::read_file(extension(bundle_id) / "index.html") == std::string(200'000, 'x'));
    EXPECT_FALSE(fs::exists(extension(bundle_id) / "settings.json"));
    EXPECT_TRUE(testing::read_file(package_file(bundle_id)) == package);
    EXPECT_TRUE(leftovers().empty());
  }
};

TEST_F(InstallPipeline, SuccessReportsEveryChunkAndEachPhase) {
  struct Case {
    const char* name;
    bool chunked;
    std::optional<std::string> digest;
  };
  // Three ways the same package arrives: with Content-Length and no digest, with Content-Length
  // and a lower-case digest, and chunked with the digest in upper case.
  const std::string digest = digest_of(package);
  const Case cases[] = {
      {"announced length, no digest", false, std::nullopt},
      {"announced length, digest", false, digest},
      {"chunked, upper-case digest", true, upper(digest)},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round uses its own bundle id and path, so events, folders and package files of earlier
    // rounds never match this round's checks.
    const std::string bundle_id = "com.maker.panel" + std::to_string(round);
    const std::string path = "/" + std::to_string(round++) + ".zxp";
    server.route(path, c.chunked ? testing::respond_chunked(200, pieces_of(package, 4)) : respond(200, package));
    auto answer = install(path, c.digest, bundle_id);
    expect_installed(answer, bundle_id);

    auto events = app->events(bundle_id);
    // A digest adds a "verifying" phase between the download and the install; without one the
    // install follows the download directly.
    std::vector<std::string> expected{"downloading", "downloading+"};
    if (c.digest) expected.push_back("verifying");
    expected.insert(expected.end(), {"installing", "done"});
    EXPECT_EQ(phases(events), expected);
    // The first event goes out before any response head arrives, so bytesTotal is null even when a
    // length is announced later.
    EXPECT_EQ(events.front(), (json{{"bundleId", bundle_id}, {"phase", "downloading"}, {"bytesDone", 0}, {"bytesTotal", nullptr}}));
    // The final "done" event reports bytesDone 1 of bytesTotal 1.
    EXPECT_EQ(events.back(), (json{{"bundleId", bundle_id}, {"phase", "done"}, {"bytesDone", 1}, {"bytesTotal", 1}}));
    std::uint64_t last = 0;
    for (const auto& e : events) {
      // Skips the opening zero event and any non-download event. Every chunk event must report
      // more bytes than the one before, and bytesTotal is the announced length or null for a
      // chunked body.
      if (e["phase"] != "downloading" || &e == &events.front()) continue;
      EXPECT_GT(e["bytesDone"].get<std::uint64_t>(), last);
      last = e["bytesDone"];
      EXPECT_EQ(e["bytesTotal"], c.chunked ? json(nullptr) : json(package.size()));
    }
    // The last chunk event reports the full package size.
    EXPECT_EQ(last, package.size());
    // The install is no longer registered.
    EXPECT_FALSE(cancel(bundle_id));
  }
  // The app is never cleared in this test, so the front text is the first event of round 0,
  // showing the key order as sent: bundleId, phase, bytesDone, bytesTotal.
  EXPECT_EQ(app->texts().front(), R"({"bundleId":"com.maker.panel0","phase":"downloading","bytesDone":0,"bytesTotal":null})");
}

TEST_F(InstallPipeline, APackageThatCannotBeUnpackedLeavesThePreviousVersion) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Neither body can be opened as a ZIP, so the download succeeds and the failure comes while
  // unpacking.
  const Case cases[] = {{"empty body", ""}, {"not a ZIP archive", std::string(5000, 'z')}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_old_version();
    const auto before = snapshot_folder(extension());
    const std::string path = "/broken" + std::to_string(round++) + ".zxp";
    server.route(path, respond(200, c.body));
    auto answer = install(path);
    ASSERT_FALSE(answer.ok);
    // Unpacking errors are prefixed "zip: ".
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("zip: ")) << answer.value;
    EXPECT_EQ(snapshot_folder(extension()), before);
    EXPECT_TRUE(leftovers().empty());
    // The downloaded bytes stay in the package file even though they could not be unpacked.
    EXPECT_TRUE(testing::read_file(package_file()) == c.body);
    // Events are not cleared between rounds, so back() is the last event of this round and the
    // count covers both rounds.
    auto found = phases(app->events("com.maker.panel"));
    // The failure is reported only in the answer: no event follows "installing", and no "done" is
    // ever sent.
    EXPECT_EQ(found.back(), "installing");
    EXPECT_EQ(std::count(found.begin(), found.end(), "done"), 0);
  }
}

// A response that brings no accepted head: a refused status, bytes after a 101 that was never
// asked for, a redirect to an address that cannot be requested. Nothing of it reaches a file.
TEST_F(InstallPipeline, AResponseRefusedBeforeItsHeadTouchesNoFile) {
  struct Case {
    std::string path;
    testing::ScriptedResponse response;
    std::string answer;
  };
  // Expected answer when the response is rejected while the request is still being sent, such as
  // bytes after an unrequested 101.
  const auto sending = [this](const std::string& path) {
    return "http: error sending request for url (" + server.url(path) + ")";
  };
  // Expected answer when a redirect points to a scheme that cannot be requested.
  const auto redirect = [this](const std::string& path) {
    return "http: error following redirect for url (" + server.url(path) + ")";
  };
  const Case cases[] = {
      {"/missing.zxp", respond(404, "not here"),
       "http: HTTP status client error (404 Not Found) for url (" + server.url("/missing.zxp") + ")"},
      {"/101-then-300k.zxp", testing::switch_protocols_then(package.substr(0, 300'000)), sending("/101-then-300k.zxp")},
      {"/101-then-5k.zxp", testing::switch_protocols_then(package.substr(0, 5'000)), sending("/101-then-5k.zxp")},
      {"/to-data.zxp", testing::redirect_to("data:text/plain,hello"), redirect("/to-data.zxp")},
      {"/to-mailto.zxp", testing::redirect_to("mailto:someone@example.com"), redirect("/to-mailto.zxp")},
      {"/to-ftp.zxp", testing::redirect_to("ftp://127.0.0.1/panel.zxp"), redirect("/to-ftp.zxp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    install_old_version();
    const auto before = snapshot_folder(extension());
    // A package from an earlier install must survive untouched, so the package file is written
    // only after a head has been accepted.
    testing::write_file(package_file(), "older package");
    server.route(c.path, c.response);
    auto answer = install(c.path);
    EXPECT_EQ(answer.value, c.answer);
    EXPECT_EQ(testing::read_file(package_file()), "older package");
    EXPECT_EQ(snapshot_folder(extension()), before);
    // Only the opening zero event is sent, because no chunk ever arrives.
    EXPECT_EQ(phases(app->events("com.maker.panel")), std::vector<std::string>{"downloading"});

    // Without an older package, none is created.
    fs::remove(package_file());
    // Same answer the second time, and the missing package file is not created empty.
    EXPECT_EQ(install(c.path).value, c.answer);
    EXPECT_FALSE(fs::exists(package_file()));
    // Clears events so the next case's phase check starts from nothing.
    app->clear();
  }
}

// Whatever length the response announces, the bytes that arrived decide: none of these installs.
TEST_F(InstallPipeline, ABodyThatBreaksOffKeepsWhatArrived) {
  struct Case {
    std::string length;  // as announced
    json bytes_total;
  };
  // Announced lengths of the real size, 2^63, the largest 64-bit value and one past it. A length
  // that does not fit in 64 bits is reported as a null total instead of failing the head.
  const Case cases[] = {
      {std::to_string(package.size()), package.size()},
      {"9223372036854775808", std::uint64_t{1} << 63},
      {"18446744073709551615", ~std::uint64_t{0}},
      // Beyond 64 bits there is no total to report.
      {"18446744073709551616", nullptr},
  };
  // Only the first 100,000 bytes are sent after the head.
  const std::string sent = package.substr(0, 100'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    install_old_version();
    const auto before = snapshot_folder(extension());
    // The head announces c.length bytes, but only the first 100,000 package bytes follow it.
    server.route("/short.zxp",
                 testing::respond_raw(testing::response_head(200, "OK", {{"Content-Length", c.length}}) + sent));
    auto answer = install("/short.zxp");
    // A body shorter than its announced length is a decoding error, whatever the announced length
    // is.
    EXPECT_EQ(answer.value, "http: error decoding response body");
    // The partial bytes are kept in the package file; nothing is unpacked into the extension
    // folder.
    EXPECT_TRUE(testing::read_file(package_file()) == sent);
    EXPECT_EQ(snapshot_folder(extension()), before);
    const auto events = app->events("com.maker.panel");
    EXPECT_EQ(phases(events), (std::vector<std::string>{"downloading", "downloading+"}));
    // Every event after the opening one carries the announced total as parsed from the head.
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i]["bytesTotal"], c.bytes_total);
    app->clear();
  }
}

TEST_F(InstallPipeline, ADigestMismatchStopsBeforeTheExtensionFolder) {
  install_old_version();
  const auto before = snapshot_folder(extension());
  server.route("/package.zxp", respond(200, package));
  const std::string actual = digest_of(package);
  // Two expected digests that the package's digest does not match; the same package is served both
  // times.
  for (const std::string& expected : {std::string(64, '0'), std::string()}) {
    SCOPED_TRACE(expected);
    auto answer = install("/package.zxp", expected);
    ASSERT_FALSE(answer.ok);
    // The message comes from digest_mismatch_message and must name the actual digest, so a caller
    // can see what was received.
    EXPECT_EQ(answer.value, digest_mismatch_message(expected, actual));
    EXPECT_NE(answer.value.get<std::string>().find(actual), std::string::npos);
    // The verified package stays on disk after a mismatch, while the extension folder is
    // untouched.
    EXPECT_TRUE(testing::read_file(package_file()) == package);
    EXPECT_EQ(snapshot_folder(extension()), before);
    // The last event is "verifying": a mismatch stops before "installing" and sends no further
    // event.
    EXPECT_EQ(phases(app->events("com.maker.panel")).back(), "verifying");
  }
}

// Where the flag is found: at a chunk, at the check after the download, at the check after the
// digest. Each ends with one "cancelled" event, the package deleted and the old version intact.
TEST_F(InstallPipeline, CancellationAtEachPointEndsTheSameWay) {
  struct Case {
    const char* name;
    std::function<bool(const json& event)> cancel_at;
    std::vector<std::string> phases;
  };
  // The first case fires on the first chunk event with nonzero bytes, the second only once
  // bytesDone reaches the full size, and the third on the "verifying" event that follows the
  // download.
  const std::uint64_t size = package.size();
  const Case cases[] = {
      {"first chunk", [](const json& e) { return e["phase"] == "downloading" && e["bytesDone"] != 0; },
       {"downloading", "downloading+", "cancelled"}},
      {"last chunk", [size](const json& e) { return e["phase"] == "downloading" && e["bytesDone"] == size; },
       {"downloading", "downloading+", "cancelled"}},
      {"verifying", [](const json& e) { return e["phase"] == "verifying"; },
       {"downloading", "downloading+", "verifying", "cancelled"}},
  };
  server.route("/held.zxp", respond(200, package));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_old_version();
    const auto before = snapshot_folder(extension());
    const std::string bundle_id = "com.maker.panel";
    // The install state is shared through the fixture's managed state, so the hook can reach it
    // directly and set the flag from inside the install's own event.
    InstallState& state = *context.state->try_get<InstallState>();
    std::vector<bool> answers;
    // The hook runs inside emit(), on whichever thread the install sends its event from. It
    // captures c and answers by reference, so it is removed before the next round.
    app->on_event([&](const json& e) {
      if (!c.cancel_at(e)) return;
      // Twice: both are answered true and the install still ends once.
      answers.push_back(state.request_cancel(bundle_id));
      answers.push_back(state.request_cancel(bundle_id));
    });
    // A digest is given so that the "verifying" phase exists for the third case.
    auto answer = install("/held.zxp", digest_of(package));
    app->on_event(nullptr);
    EXPECT_EQ(answer.value, "cancelled");
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    auto events = app->events(bundle_id);
    EXPECT_EQ(phases(events), c.phases);
    // The "cancelled" event reports 0 bytes and a null total, whatever had been downloaded.
    EXPECT_EQ(events.back(), (json{{"bundleId", bundle_id}, {"phase", "cancelled"}, {"bytesDone", 0}, {"bytesTotal", nullptr}}));
    // Unlike a failure, a cancellation deletes the package file.
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_EQ(snapshot_folder(extension()), before);
    // The cancelled install is no longer registered.
    EXPECT_FALSE(cancel());

    // The next install of that extension starts with a clear flag.
    expect_installed(install("/held.zxp"));
    // Removes extensions and downloads, so the next round starts without folders and
    // install_old_version() rebuilds the old version.
    fs::remove_all(temp.path() / "Library");
    app->clear();
  }
}

// However the task leaves, its registration goes with it: a task that breaks down answers the
// runtime's text, and the next install of that extension runs as usual.
TEST_F(InstallPipeline, ATaskThatBreaksDownLeavesNoRegistration) {
  struct Case {
    const char* name;
    std::function<bool(const json& event)> break_at;
  };
  const Case cases[] = {
      {"first event", [](const json& e) { return e["phase"] == "downloading" && e["bytesDone"] == 0; }},
      {"a chunk, inside the transfer", [](const json& e) { return e["phase"] == "downloading" && e["bytesDone"] != 0; }},
      {"installing", [](const json& e) { return e["phase"] == "installing"; }},
  };
  server.route("/package.zxp", respond(200, package));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Throwing from the hook makes emit() throw inside the install task, at the event that
    // c.break_at matches.
    app->on_event([&c](const json& e) {
      if (c.break_at(e)) throw std::runtime_error("broken");
    });
    // Whichever event throws, the answer is the runtime's text, not the exception's "broken".
    EXPECT_EQ(install("/package.zxp").value, "background task failed");
    app->on_event(nullptr);
    // The registration is gone, so cancel finds nothing and the next install is not refused as
    // already running.
    EXPECT_FALSE(cancel());
    expect_installed(install("/package.zxp"));
    app->clear();
  }
}

TEST_F(InstallPipeline, CancellationReachesADownloadThatStalled) {
  struct Case {
    const char* name;
    testing::ScriptedResponse response;
    std::uint64_t cancel_at_bytes;
    std::vector<std::string> phases;
  };
  // Either 50,000 bytes arrive and the body then stalls for five minutes, or the head itself
  // stalls. Cancellation is triggered at the event with 50,000 bytes in the first case and at the
  // opening zero event in the second.
  const Case cases[] = {
      {"in the body", testing::stall_mid_body(package.size(), package.substr(0, 50'000), std::chrono::minutes(5)),
       50'000, {"downloading", "downloading+", "cancelled"}},
      {"before the head", testing::stall_before_head(std::chrono::minutes(5)), 0, {"downloading", "cancelled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_old_version();
    const auto before = snapshot_folder(extension());
    server.route("/stalled.zxp", c.response);
    // bytesDone reaches 50,000 only once, since the stall follows, so at most one cancel thread
    // starts per round.
    app->on_event([&](const json& e) {
      if (e["phase"] == "downloading" && e["bytesDone"] == c.cancel_at_bytes) {
        // From another thread, as the page's cancel call comes.
        std::thread([this] { EXPECT_TRUE(cancel()); }).detach();
      }
    });
    // Returns long before the five-minute stall ends, but only if the cancel reaches a download
    // that is waiting on the network.
    auto answer = install("/stalled.zxp");
    app->on_event(nullptr);
    EXPECT_EQ(answer.value, "cancelled");
    EXPECT_EQ(phases(app->events("com.maker.panel")), c.phases);
    // The partial package is deleted just as after any other cancellation.
    EXPECT_FALSE(fs::exists(package_file()));
    EXPECT_EQ(snapshot_folder(extension()), before);
    app->clear();
  }
}

// The threads of this process, apart from the test server's.
std::size_t own_thread_count() {
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;  // a thread that has just ended
    if (name != testing::SERVER_THREAD_NAME) ++count;
  }
  return count;
}

// Downloads that stall hold no thread: with many of them waiting, the other commands answer as
// usual, the process has no more threads than with a few, and each one can still be cancelled.
TEST_F(InstallPipeline, StalledDownloadsHoldNoThread) {
  constexpr std::size_t FEW = 8;
  constexpr std::size_t MANY = 64;
  // Every install gets 1,000 bytes and then waits five minutes for more.
  server.route("/stalled.zxp", testing::stall_mid_body(package.size(), package.substr(0, 1000), std::chrono::minutes(5)));
  // Served to fetch_manifest, to check that other commands are answered while the downloads wait.
  server.route("/manifest.json", respond(200, R"({"schemaVersion":1,"plugins":[]})"));
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> stalled;
  // A bundle id enters the set at its first chunk event, that is once its download has reached the
  // stall.
  app->on_event([&](const json& e) {
    if (e["phase"] != "downloading" || e["bytesDone"] == 0) return;
    std::lock_guard lock(mutex);
    stalled.insert(e["bundleId"].get<std::string>());
    changed.notify_all();
  });
  // Waits up to 60 seconds for exactly count downloads to have stalled; false on timeout.
  auto all_stalled = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return stalled.size() == count; });
  };
  auto bundle_id = [](std::size_t i) { return "com.maker.stalled" + std::to_string(i); };
  std::vector<std::future<ReplyValue>> installs;
  // Tops up to count installs, numbering the new ones from the current size. The second call
  // therefore adds bundles 8 to 63 to the first 8.
  auto start_installs = [&](std::size_t count) {
    while (installs.size() < count) {
      installs.push_back(
          start("install_plugin", {{"bundleId", bundle_id(installs.size())}, {"zxpUrl", server.url("/stalled.zxp")}}));
    }
  };

  start_installs(FEW);
  ASSERT_TRUE(all_stalled(FEW));
  // Measured with FEW stalled downloads, as the baseline for the MANY case.
  const std::size_t threads_with_few = own_thread_count();
  start_installs(MANY);
  ASSERT_TRUE(all_stalled(MANY));
  // 56 more stalled downloads may add at most two threads, so waiting downloads cannot each hold a
  // thread.
  EXPECT_LE(own_thread_count(), threads_with_few + 2) << "with " << FEW << " stalled: " << threads_with_few;

  // Generous bounds: they only tell "answered" from "held up behind the downloads".
  auto listed = start("list_installed_plugins", json::object());
  auto fetched = start("fetch_manifest", {{"url", server.url("/manifest.json")}});
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(listed.get().ok);
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fetched.get().value.dump(), R"({"schemaVersion":1,"plugins":[]})");

  // Each stalled install is still registered, so every cancel answers true.
  for (std::size_t i = 0; i < MANY; ++i) EXPECT_TRUE(cancel(bundle_id(i)));
  // Each install answers "cancelled", sends a final "cancelled" event and leaves no package file.
  for (std::size_t i = 0; i < MANY; ++i) {
    ASSERT_EQ(installs[i].wait_for(std::chrono::seconds(10)), std::future_status::ready) << bundle_id(i);
    EXPECT_EQ(installs[i].get().value, "cancelled");
    EXPECT_EQ(app->events(bundle_id(i)).back()["phase"], "cancelled");
    EXPECT_FALSE(fs::exists(package_file(bundle_id(i))));
  }
  // The hook captures this test's locals by reference, so it is removed before they go out of
  // scope.
  app->on_event(nullptr);
}

TEST_F(InstallPipeline, ACancelOnceInstallingHasBegunChangesNothing) {
  install_old_version();
  server.route("/package.zxp", respond(200, package));
  InstallState& state = *context.state->try_get<InstallState>();
  bool answered = false;
  app->on_event([&](const json& e) {
    // The install is still registered during "installing", so request_cancel answers true, but the
    // flag is no longer checked from here on.
    if (e["phase"] == "installing") answered = state.request_cancel("com.maker.panel");
  });
  auto answer = install("/package.zxp");
  app->on_event(nullptr);
  EXPECT_TRUE(answered);
  // The install completes as usual, with no "cancelled" event.
  expect_installed(answer);
  auto found = phases(app->events("com.maker.panel"));
  EXPECT_EQ(found.back(), "done");
  EXPECT_EQ(std::count(found.begin(), found.end(), "cancelled"), 0);
}

TEST_F(InstallPipeline, StagingFoldersAreNotListedAsExtensions) {
  install_old_version();
  testing::HalfInstall running(extensions, true);
  // A user folder whose name merely starts with STAGING_PREFIX but holds a manifest.
  testing::write_file(extensions / (std::string(STAGING_PREFIX) + "notours") / "CSXS" / "manifest.xml",
                      "<ExtensionManifest ExtensionBundleVersion=\"0.1\"/>");
  auto listed = run("list_installed_plugins", json::object());
  ASSERT_TRUE(listed.ok) << listed.value;
  // Parses the answer into an unordered json and sorts by bundleId, so the check does not depend
  // on listing order.
  const json value = json::parse(listed.value.dump());
  std::vector<json> records(value.begin(), value.end());
  std::sort(records.begin(), records.end(), [](const json& a, const json& b) { return a["bundleId"] < b["bundleId"]; });
  const std::string users = std::string(STAGING_PREFIX) + "notours";
  // Exactly these two are listed, so nothing else under extensions may appear. The prefixed folder
  // is listed under its folder name, since its manifest names no bundle id, with the version from
  // its manifest.
  EXPECT_EQ(records, (std::vector<json>{
                         {{"bundleId", users}, {"version", "0.1"}, {"installPath", extension(users).string()}},
                         {{"bundleId", "com.maker.panel"}, {"version", "1.0.0"}, {"installPath", extension().string()}}}));
}

TEST_F(InstallPipeline, ACancelWithoutAnInstallAnswersFalse) {
  EXPECT_FALSE(cancel("com.maker.panel"));
  // A refused cancel sends no event.
  EXPECT_TRUE(app->events("com.maker.panel").empty());
}

TEST_F(InstallPipeline, InstallsOfTwoExtensionsRunSideBySide) {
  // Neither request is answered before both have arrived: the two installs are under way at once.
  std::latch both_asked(2);
  // Each request handler waits at the latch until both requests have arrived, so two installs
  // running one after the other would never get an answer and the waits below would time out.
  auto together = [&](const testing::ReceivedRequest&) {
    both_asked.arrive_and_wait();
    return respond(200, package);
  };
  server.route("/a.zxp", together);
  server.route("/b.zxp", together);
  auto a = start("install_plugin", {{"bundleId", "com.maker.a"}, {"zxpUrl", server.url("/a.zxp")}});
  auto b = start("install_plugin", {{"bundleId", "com.maker.b"}, {"zxpUrl", server.url("/b.zxp")}});
  ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  expect_installed(a.get(), "com.maker.a");
  expect_installed(b.get(), "com.maker.b");
  for (const char* id : {"com.maker.a", "com.maker.b"}) {
    // Both installs report the full sequence of phases, without a digest, under their own bundle
    // ids.
    EXPECT_EQ(phases(app->events(id)), (std::vector<std::string>{"downloading", "downloading+", "installing", "done"}));
  }
}

TEST_F(InstallPipeline, ASecondInstallOfOneExtensionIsRefusedAtOnce) {
  install_old_version();
  const auto before = snapshot_folder(extension());
  // A first piece smaller than one chunk: the first install then waits, sending no further events.
  server.route("/held.zxp", testing::stall_mid_body(package.size(), package.substr(0, 1000), std::chrono::minutes(5)));
  // Fulfilled at the first chunk event; seen makes sure set_value runs only once, since a promise
  // can be fulfilled only once.
  std::promise<void> downloading;
  std::atomic<bool> seen = false;
  app->on_event([&](const json& e) {
    if (e["phase"] == "downloading" && e["bytesDone"] != 0 && !seen.exchange(true)) downloading.set_value();
  });
  auto first = start("install_plugin", {{"bundleId", "com.maker.panel"}, {"zxpUrl", server.url("/held.zxp")}});
  downloading.get_future().wait();
  // Counted once the first install is waiting, so any event the refused install sent would change
  // it.
  const auto events_before = app->events("com.maker.panel").size();

  auto second = install("/held.zxp");
  // The second install is refused at once, sends no event and leaves the extension folder
  // unchanged.
  EXPECT_EQ(second.value, "an install of this extension is already running");
  EXPECT_EQ(app->events("com.maker.panel").size(), events_before);
  EXPECT_EQ(snapshot_folder(extension()), before);

  // The first one is still registered and can be cancelled.
  EXPECT_TRUE(cancel());
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  app->on_event(nullptr);
  // The first install ends cancelled, and the old version is still in place.
  EXPECT_EQ(first.get().value, "cancelled");
  EXPECT_EQ(snapshot_folder(extension()), before);
}

// A plain file where one of the install's folders belongs: the answer is the system's own mkdir
// error, whichever folder it is, and the extension folder is not touched.
TEST_F(InstallPipeline, AFileWhereAFolderBelongsIsTheSystemsMkdirError) {
  server.route("/package.zxp", respond(200, package));
  const fs::path support = temp.path() / "Library/Application Support";
  // A plain file in turn where the launcher's support folder, the downloads folder and the
  // extensions folder belong; Library is removed first, so only one of them exists each round.
  for (const fs::path& file : {support / "ZerkavoLauncher", downloads, extensions}) {
    SCOPED_TRACE(file.string());
    fs::remove_all(temp.path() / "Library");
    testing::write_file(file, "not a folder");
    auto answer = install("/package.zxp");
    // The same "File exists" error each time, reported as the system's error with its number.
    EXPECT_EQ(answer.value, "io: File exists (os error 17)");
    // The file in the way is neither replaced nor removed.
    EXPECT_EQ(testing::read_file(file), "not a folder");
  }
}

// The job that removes the old folder, creates the new one and unpacks: when the job itself breaks
// down, wherever in it, the answer is the bare join text; what the job answers passes on unchanged.
TEST(UnpackingJob, ItsOwnBreakdownIsTheJoinTextAndItsAnswersPassOn) {
  struct Case {
    const char* name;
    // A job that answers with a Result<void> or throws.
    UnpackingJob job;
    std::string answer;  // empty: the job succeeds
  };
  const Case cases[] = {
      {"unpacked", [] { return Result<void>{}; }, ""},
      {"the archive is refused",
       []() -> Result<void> { return std::unexpected(LauncherError::zip("invalid Zip archive: Could not find EOCD")); },
       "zip: invalid Zip archive: Could not find EOCD"},
      {"a folder cannot be created",
       []() -> Result<void> { return std::unexpected(LauncherError::io(IoError::from_errno(EACCES))); },
       "io: Permission denied (os error 13)"},
      // A library's error text may name a path, which may hold any word.
      {"a library error is thrown",
       []() -> Result<void> {
         // The path holds the word "cancelled", yet the answer below is still the plain join text,
         // so the thrown text is not looked at.
         throw fs::filesystem_error("directory iterator cannot advance", "/extensions/cancelled",
                                    std::make_error_code(std::errc::io_error));
       },
       "zip extract join: background task failed"},
      {"anything else thrown", []() -> Result<void> { throw 7; }, "zip extract join: background task failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the job through run_unpacking_job on the runtime's worker pool; get() blocks this
    // thread until the coroutine finishes.
    auto outcome = asio::co_spawn(Runtime::get().workers(), run_unpacking_job(c.job), asio::use_future).get();
    if (c.answer.empty()) {
      EXPECT_TRUE(outcome) << outcome.error().display();
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), c.answer);
    // Only the join text is of kind Other; the zip and io answers keep the kinds the job gave
    // them.
    if (c.answer.starts_with("zip extract join")) {
      EXPECT_EQ(outcome.error().kind(), LauncherError::Kind::Other);
    }
  }
}

TEST_F(InstallPipeline, RefusalsBeforeRegistrationSendNothing) {
  struct Case {
    json args;
    std::string answer;
  };
  // The arguments are checked in order: bundleId before zxpUrl or scope, which is why the first
  // two cases name bundleId even though other keys are missing or wrong too. A bundle id must be
  // one folder name, so ".." and "a/b" are refused. Port 1 is never contacted because each case is
  // refused first.
  const Case cases[] = {
      {json::object(), "invalid args `bundleId` for command `install_plugin`: command install_plugin missing required key bundleId"},
      {{{"bundleId", 7}, {"scope", "User"}},
       "invalid args `bundleId` for command `install_plugin`: invalid type: integer `7`, expected a string"},
      {{{"bundleId", "com.maker.panel"}, {"zxpUrl", "http://127.0.0.1:1/"}, {"scope", "User"}},
       "invalid args `scope` for command `install_plugin`: unknown variant `User`, expected `user` or `system`"},
      {{{"bundleId", ".."}, {"zxpUrl", "http://127.0.0.1:1/"}}, "invalid bundle id: must be a single folder name"},
      {{{"bundleId", "a/b"}, {"zxpUrl", "http://127.0.0.1:1/"}}, "invalid bundle id: must be a single folder name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("install_plugin", c.args).value, c.answer) << c.args;
  }
  // No progress event at all, not even the opening "downloading".
  EXPECT_TRUE(app->texts().empty());
  // Refused installs create no folder under HOME.
  EXPECT_FALSE(fs::exists(temp.path() / "Library"));
}

}  // namespace
}  // namespace zerkavo
