// Installs through the command runner, as scripts and the page drive them: events on standard
// output, a cancel line while the download runs, another user's rights, no home folder.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/folder_snapshot.hpp"
#include "support/invoke.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::snapshot_folder;

const std::string PACKAGE = testing::build_zip({
    {"CSXS/manifest.xml", R"(<ExtensionManifest ExtensionBundleVersion="3.1.0"/>)", 8},
    {"index.html", std::string(400'000, 'p'), 0},
});

std::vector<std::string> phases_of(const testing::InvokeResult& result) {
  std::vector<std::string> found;
  for (const auto& line : result.events()) {
    EXPECT_EQ(line["event"], "plugin:install-progress");
    std::string phase = line["payload"]["phase"];
    if (phase == "downloading" && !found.empty() && found.back() == "downloading+") continue;
    found.push_back(phase == "downloading" && !found.empty() ? "downloading+" : phase);
  }
  return found;
}

class InstallThroughInvoke : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::HttpTestServer server;
  const fs::path extension = home.path() / "Library/Application Support/Adobe/CEP/extensions/com.maker.panel";
  const fs::path package_file = home.path() / "Library/Application Support/ZerkavoLauncher/downloads/com.maker.panel.zxp";

  void install_old_version() {
    testing::write_file(extension / "CSXS" / "manifest.xml", R"(<ExtensionManifest ExtensionBundleVersion="1.0.0"/>)");
  }
};

TEST_F(InstallThroughInvoke, PrintsTheProgressAndThenTheInstalledRecord) {
  server.route("/panel.zxp", testing::respond(200, PACKAGE));
  auto result = testing::invoke("install_plugin",
                                json{{"bundleId", "com.maker.panel"},
                                     {"zxpUrl", server.url("/panel.zxp")},
                                     {"expectedSha256", "0000000000000000000000000000000000000000000000000000000000000000"}},
                                {{"HOME", home.str()}});
  EXPECT_TRUE(result.answer()["error"].get<std::string>().starts_with("sha256 mismatch")) << result.answer();
  EXPECT_FALSE(fs::exists(extension));

  result = testing::invoke("install_plugin", json{{"bundleId", "com.maker.panel"}, {"zxpUrl", server.url("/panel.zxp")}},
                           {{"HOME", home.str()}});
  EXPECT_EQ(phases_of(result), (std::vector<std::string>{"downloading", "downloading+", "installing", "done"}));
  EXPECT_EQ(result.answer()["ok"],
            (json{{"bundleId", "com.maker.panel"}, {"version", "3.1.0"}, {"installPath", extension.string()}}));
  EXPECT_TRUE(testing::read_file(extension / "index.html") == std::string(400'000, 'p'));
}

TEST_F(InstallThroughInvoke, ACancelLineStopsARunningDownload) {
  install_old_version();
  const auto before = snapshot_folder(extension);
  server.route("/stalled.zxp", testing::stall_mid_body(PACKAGE.size(), PACKAGE.substr(0, 100'000), std::chrono::minutes(5)));
  testing::LiveInvoke runner({{"HOME", home.str()}});
  runner.send(1, "install_plugin", {{"bundleId", "com.maker.panel"}, {"zxpUrl", server.url("/stalled.zxp")}});
  ASSERT_TRUE(runner.wait_for([](const json& line) {
    return line.contains("event") && line["payload"]["bytesDone"] == 100'000;
  }));
  runner.send(2, "cancel_install", {{"bundleId", "com.maker.panel"}});
  ASSERT_TRUE(runner.wait_for(testing::is_answer_to(1)));
  runner.send(3, "cancel_install", {{"bundleId", "com.maker.panel"}});
  auto result = runner.finish();

  std::vector<json> answers;
  for (const auto& line : result.lines) {
    if (!line.contains("event")) answers.push_back(line);
  }
  EXPECT_EQ(answers, (std::vector<json>{{{"id", 2}, {"ok", true}}, {{"id", 1}, {"error", "cancelled"}},
                                        {{"id", 3}, {"ok", false}}}));
  EXPECT_EQ(phases_of(result), (std::vector<std::string>{"downloading", "downloading+", "cancelled"}));
  EXPECT_FALSE(fs::exists(package_file));
  EXPECT_EQ(snapshot_folder(extension), before);
}

TEST_F(InstallThroughInvoke, ADataFolderThatIsAFileAnswersTheSystemsMkdirError) {
  const fs::path data = package_file.parent_path().parent_path();
  testing::write_file(data, "not a folder");
  auto result = testing::invoke("install_plugin", json{{"bundleId", "com.maker.panel"}, {"zxpUrl", server.url("/p.zxp")}},
                                {{"HOME", home.str()}});
  EXPECT_EQ(result.answer()["error"], "io: File exists (os error 17)");
  EXPECT_EQ(testing::read_file(data), "not a folder");
}

// Any folder name is a bundle identifier, also one in the form of the launcher's staging folders:
// it installs, is listed, and a later install of another extension leaves it alone.
TEST_F(InstallThroughInvoke, AnIdInTheStagingFormIsAnExtensionLikeAnyOther) {
  server.route("/panel.zxp", testing::respond(200, PACKAGE));
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const fs::path extensions = extension.parent_path();
  const std::vector<std::string> ids{".zerkavo-staging-999999-a",
                                     ".zerkavo-staging-" + std::to_string(ended) + "-00000000000000aa",
                                     "com.maker.panel"};
  for (const auto& id : ids) {
    auto result = testing::invoke("install_plugin", json{{"bundleId", id}, {"zxpUrl", server.url("/panel.zxp")}},
                                  {{"HOME", home.str()}});
    EXPECT_EQ(result.answer()["ok"]["installPath"], (extensions / id).string()) << result.answer();
  }
  json listed = testing::invoke("list_installed_plugins", std::nullopt, {{"HOME", home.str()}}).answer()["ok"];
  std::vector<std::string> found;
  for (const auto& record : listed) {
    EXPECT_EQ(record["version"], "3.1.0") << record;
    found.push_back(record["bundleId"]);
  }
  std::vector<std::string> expected = ids;
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// The machine-wide folder, for a user who may not write it: everything up to "installing" happens,
// then the system's error; the extension there stays as it was.
TEST_F(InstallThroughInvoke, AMachineWideFolderThatCannotBeWrittenFailsWithTheSystemError) {
  auto uid = testing::unknown_uid();
  if (geteuid() != 0 || !uid) GTEST_SKIP() << "needs root, to run the install as a user without write access";
  const fs::path library = "/Library";
  const bool made_library = !fs::exists(library);
  const fs::path system_extension = fs::path("/Library/Application Support/Adobe/CEP/extensions") /
                                    ("com.maker.test-" + std::to_string(getpid()));
  testing::write_file(system_extension / "CSXS" / "manifest.xml", "old");
  struct Cleanup {
    fs::path remove;
    ~Cleanup() { fs::remove_all(remove); }
  } cleanup{made_library ? library : system_extension};
  const auto before = snapshot_folder(system_extension);
  ASSERT_EQ(chown(home.str().c_str(), *uid, *uid), 0);

  server.route("/panel.zxp", testing::respond(200, PACKAGE));
  auto result = testing::invoke("install_plugin",
                                json{{"bundleId", system_extension.filename().string()},
                                     {"zxpUrl", server.url("/panel.zxp")},
                                     {"scope", "system"}},
                                {{"HOME", home.str()}}, uid);
  EXPECT_EQ(result.answer()["error"], "io: Permission denied (os error 13)");
  EXPECT_EQ(phases_of(result), (std::vector<std::string>{"downloading", "downloading+", "installing"}));
  EXPECT_EQ(snapshot_folder(system_extension), before);
  for (const auto& entry : fs::directory_iterator(system_extension.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".zerkavo-staging-")) << entry.path();
  }
}

TEST_F(InstallThroughInvoke, WithoutAHomeFolderEachScopeFailsAsItMust) {
  auto uid = testing::unknown_uid();
  if (geteuid() != 0 || !uid) GTEST_SKIP() << "needs root, to run as a user without a user-database record";
  server.route("/panel.zxp", testing::respond(200, PACKAGE));
  const json args{{"bundleId", "com.maker.panel"}, {"zxpUrl", server.url("/panel.zxp")}};

  auto user = testing::invoke("install_plugin", args, {{"HOME", std::nullopt}}, uid);
  EXPECT_EQ(user.answer()["error"], "no CEP dir for scope");
  EXPECT_TRUE(user.events().empty());

  json system_args = args;
  system_args["scope"] = "system";
  auto system = testing::invoke("install_plugin", system_args, {{"HOME", ""}}, uid);
  EXPECT_EQ(system.answer()["error"], "io: could not resolve launcher data directory");
  ASSERT_EQ(system.events().size(), 1u);
  EXPECT_EQ(system.events()[0]["payload"],
            (json{{"bundleId", "com.maker.panel"}, {"phase", "downloading"}, {"bytesDone", 0}, {"bytesTotal", nullptr}}));
}

}  // namespace
}  // namespace zerkavo
