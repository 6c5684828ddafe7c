// Versions read from extension folders, and the listing and removal commands run through the
// command runner against a prepared home folder.
#include "install/installed_plugins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ReadBundleVersion, FindsTheFirstQuotedAttributeAnywhere) {
  struct Case {
    std::string manifest;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases{
      {R"(<ExtensionManifest ExtensionBundleVersion="1.2.0">)", "1.2.0"},
      {R"(<ExtensionManifest ExtensionBundleVersion="">)", ""},
      {R"(<ExtensionManifest ExtensionBundleVersion=" 1.0 &amp; b">)", " 1.0 &amp; b"},
      {R"(<ExtensionManifest ExtensionBundleVersion = "1.2.0">)", std::nullopt},
      {R"(<ExtensionManifest ExtensionBundleVersion='1.2.0'>)", std::nullopt},
      {R"(<ExtensionManifest extensionbundleversion="1.2.0">)", std::nullopt},
      {R"(<ExtensionManifest Version="1.2.0">)", std::nullopt},
      {R"(<ExtensionManifest ExtensionBundleVersion="1.2.0)", std::nullopt},
      {R"(<!-- ExtensionBundleVersion="0.9" --><ExtensionManifest ExtensionBundleVersion="1.2.0">)", "0.9"},
      {"<Other ExtensionBundleVersion=\"2\"/>\xC3\xA9", "2"},
      {"<ExtensionManifest ExtensionBundleVersion=\"1.2.0\">\xff", std::nullopt},
      {std::string("\xff\xfe<\0E\0x\0", 8), std::nullopt},  // UTF-16
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    testing::write_file(dir.path() / "CSXS" / "manifest.xml", c.manifest);
    EXPECT_EQ(read_bundle_version(dir.str()), c.version) << c.manifest;
  }
}

TEST(ReadBundleVersion, ReadsARealManifestAndNothingWithoutOne) {
  testing::TempDir dir;
  EXPECT_EQ(read_bundle_version(dir.str()), std::nullopt);
  fs::create_directories(dir.path() / "CSXS" / "manifest.xml");  // a folder in its place
  EXPECT_EQ(read_bundle_version(dir.str()), std::nullopt);
  fs::remove(dir.path() / "CSXS" / "manifest.xml");

  testing::write_file(dir.path() / "real.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<ExtensionManifest Version="7.0" ExtensionBundleId="com.zerkavo.cutlist" ExtensionBundleVersion="2.4.1"
    ExtensionBundleName="Cut List" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <ExtensionList><Extension Id="com.zerkavo.cutlist.panel" Version="2.4.1"/></ExtensionList>
  <ExecutionEnvironment>
    <HostList><Host Name="PPRO" Version="[24.0,99.9]"/></HostList>
    <RequiredRuntimeList><RequiredRuntime Name="CSXS" Version="11.0"/></RequiredRuntimeList>
  </ExecutionEnvironment>
</ExtensionManifest>
)");
  fs::create_symlink(dir.path() / "real.xml", dir.path() / "CSXS" / "manifest.xml");  // links are followed
  EXPECT_EQ(read_bundle_version(dir.str()), "2.4.1");
}

TEST(ReadBundleVersion, AFifoAnswersNoneWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const fs::path manifest = dir.path() / "CSXS" / "manifest.xml";
  fs::create_directories(manifest.parent_path());
  ASSERT_EQ(mkfifo(manifest.c_str(), 0600), 0);
  auto version = std::async(std::launch::async, [&] { return read_bundle_version(dir.str()); });
  if (version.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer";
    ::close(::open(manifest.c_str(), O_WRONLY | O_NONBLOCK));  // lets the waiting open go on
  }
  EXPECT_EQ(version.get(), std::nullopt);
}

TEST(WriteInstalledPlugin, WritesNullForAMissingVersionAndKeepsAnEmptyOne) {
  // The page sees the members in this order.
  EXPECT_EQ(write_installed_plugin({"com.a", std::nullopt, "/x/com.a"}).dump(),
            R"({"bundleId":"com.a","version":null,"installPath":"/x/com.a"})");
  EXPECT_EQ(write_installed_plugin({"com.a", "", "/x/com.a"})["version"], "");
}

class InstalledCommands : public ::testing::Test {
 protected:
  fs::path extensions() const { return home_.path() / "Library/Application Support/Adobe/CEP/extensions"; }
  json run(const std::string& command, std::optional<json> args = std::nullopt) {
    return testing::invoke(command, args, {{"HOME", home_.str()}}).answer();
  }
  void add_extension(const std::string& name, const std::string& version) {
    testing::write_file(extensions() / name / "CSXS" / "manifest.xml",
                        "<ExtensionManifest ExtensionBundleVersion=\"" + version + "\"/>");
  }
  static json record(const std::string& id, json version, const fs::path& path) {
    return json{{"bundleId", id}, {"version", version}, {"installPath", path.string()}};
  }

  testing::TempDir home_;
  testing::TempDir elsewhere_;
};

TEST_F(InstalledCommands, ListsFoldersOnlyWithTheirVersions) {
  EXPECT_EQ(run("list_installed_plugins"), (json{{"id", nullptr}, {"ok", json::array()}}));

  add_extension("com.zerkavo.a", "1.2.0");
  fs::create_directories(extensions() / ".hidden");  // no CSXS folder
  testing::write_file(extensions() / "notes.txt", "not an extension");
  add_extension("../../outside", "9");
  fs::create_directory_symlink(extensions() / "com.zerkavo.a", extensions() / "com.link");
  fs::create_directories(extensions() / "com.fifo" / "CSXS");  // a FIFO that no one ever writes
  ASSERT_EQ(mkfifo((extensions() / "com.fifo" / "CSXS" / "manifest.xml").c_str(), 0600), 0);

  json answer = run("list_installed_plugins", json{{"unrelated", 1}});
  ASSERT_TRUE(answer["ok"].is_array()) << answer;
  std::vector<json> records(answer["ok"].begin(), answer["ok"].end());
  std::sort(records.begin(), records.end(), [](const json& a, const json& b) { return a["bundleId"] < b["bundleId"]; });
  EXPECT_EQ(records, (std::vector<json>{record(".hidden", nullptr, extensions() / ".hidden"),
                                        record("com.fifo", nullptr, extensions() / "com.fifo"),
                                        record("com.zerkavo.a", "1.2.0", extensions() / "com.zerkavo.a")}));
}

TEST_F(InstalledCommands, ListingAPlainFileIsTheSystemError) {
  testing::write_file(extensions(), "a file where the folder belongs");
  EXPECT_EQ(run("list_installed_plugins")["error"], "io: Not a directory (os error 20)");
}

TEST_F(InstalledCommands, UninstallRemovesFoldersAndLinksWithoutFollowingThem) {
  testing::write_file(elsewhere_.path() / "kept" / "file.txt", "kept");
  add_extension("com.a", "1");
  fs::create_directory_symlink(elsewhere_.path() / "kept", extensions() / "com.a" / "link-to-kept");
  fs::create_directory_symlink(elsewhere_.path() / "kept", extensions() / "com.b");
  fs::create_symlink(elsewhere_.path() / "gone", extensions() / "com.dangling");

  EXPECT_EQ(run("uninstall_plugin", json{{"bundleId", "com.a"}}), (json{{"id", nullptr}, {"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(extensions() / "com.a")));
  EXPECT_EQ(run("uninstall_plugin", json{{"bundleId", "com.b"}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(extensions() / "com.b")));
  EXPECT_EQ(testing::read_file(elsewhere_.path() / "kept" / "file.txt"), "kept");

  // Absent and dangling both count as nothing to remove.
  EXPECT_EQ(run("uninstall_plugin", json{{"bundleId", "com.absent"}}), (json{{"id", nullptr}, {"ok", nullptr}}));
  EXPECT_EQ(run("uninstall_plugin", json{{"bundleId", "com.dangling"}})["ok"], nullptr);
  EXPECT_TRUE(fs::is_symlink(extensions() / "com.dangling"));
}

TEST_F(InstalledCommands, UninstallOfAPlainFileIsTheSystemError) {
  testing::write_file(extensions() / "com.file", "x");
  EXPECT_EQ(run("uninstall_plugin", json{{"bundleId", "com.file"}})["error"], "io: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(extensions() / "com.file"));
}

TEST_F(InstalledCommands, UninstallRefusesIdentifiersThatAreNotOneFolderName) {
  add_extension("com.a", "1");
  testing::write_file(extensions().parent_path() / "keep.txt", "k");
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)}) {
    json answer = run("uninstall_plugin", json{{"bundleId", id}});
    EXPECT_EQ(answer["error"], extension_dir(extensions().string(), id).error().display()) << id;
  }
  EXPECT_TRUE(fs::exists(extensions() / "com.a" / "CSXS" / "manifest.xml"));
  EXPECT_TRUE(fs::exists(extensions().parent_path() / "keep.txt"));
  EXPECT_EQ(run("uninstall_plugin", json::object())["error"],
            "invalid args `bundleId` for command `uninstall_plugin`: command uninstall_plugin missing required key "
            "bundleId");
}

TEST(InstalledCommandsWithoutHome, AnswerNoCepDir) {
  auto uid = testing::unknown_uid();
  if (getuid() != 0 || !uid) GTEST_SKIP() << "needs root to run as a user without a record";
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"list_installed_plugins", json::object()}, {"uninstall_plugin", json{{"bundleId", "com.a"}}}}) {
    EXPECT_EQ(testing::invoke(command, args, {{"HOME", std::nullopt}}, uid).answer()["error"], "no CEP dir");
  }
}

}  // namespace
}  // namespace zerkavo
