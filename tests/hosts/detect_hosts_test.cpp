// Host detection on a temporary applications folder, and the command as it runs here.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/detect_hosts.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;

enum class Kind { folder, file, link_to_folder, dangling_link };

struct Entry {
  std::string path;  // below the applications folder
  Kind kind = Kind::folder;
};

void create(const fs::path& root, const Entry& entry) {
  const fs::path path = root / entry.path;
  fs::create_directories(path.parent_path());
  switch (entry.kind) {
    case Kind::folder:
      fs::create_directories(path / "Contents");
      break;
    case Kind::file:
      testing::write_file(path, "not a bundle");
      break;
    case Kind::link_to_folder:
      fs::create_directories(root.parent_path() / "elsewhere" / "Real.app");
      fs::create_symlink(root.parent_path() / "elsewhere" / "Real.app", path);
      break;
    case Kind::dangling_link:
      fs::create_symlink(root / "gone.app", path);
      break;
  }
}

TEST(DetectHosts, ProbesTheFixedPathsInOrder) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    // Expected install path below the root, per host in order; empty: not installed.
    std::array<std::string, 3> found;
  };
  const Case cases[] = {
      {"nothing installed", {}, {"", "", ""}},
      {"nested bundle only",
       {{"Adobe Photoshop 2024/Adobe Photoshop 2024.app"}},
       {"", "", "Adobe Photoshop 2024/Adobe Photoshop 2024.app"}},
      {"newest year wins",
       {{"Adobe After Effects 2025.app"}, {"Adobe After Effects 2026/Adobe After Effects 2026.app"}},
       {"", "Adobe After Effects 2026/Adobe After Effects 2026.app", ""}},
      {"flat form before nested form of the same year",
       {{"Adobe Premiere Pro 2025.app"}, {"Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app"}},
       {"Adobe Premiere Pro 2025.app", "", ""}},
      {"years outside the range and other spellings",
       {{"Adobe Premiere Pro 2023.app"},
        {"Adobe Premiere Pro 2027.app"},
        {"Adobe Premiere Pro.app"},
        {"Adobe After Effects 2025/Adobe After Effects.app"},
        {"Adobe Photoshop 2025/Adobe Photoshop 2024.app"},
        {"adobe photoshop 2025.app"},
        {"Sub/Adobe Photoshop 2025.app"}},
       {"", "", ""}},
      {"a plain file and a link count, a dangling link does not",
       {{"Adobe Premiere Pro 2024.app", Kind::file},
        {"Adobe After Effects 2026.app", Kind::dangling_link},
        {"Adobe After Effects 2025.app", Kind::link_to_folder},
        {"Adobe Photoshop 2026/Adobe Photoshop 2026.app", Kind::dangling_link}},
       {"Adobe Premiere Pro 2024.app", "Adobe After Effects 2025.app", ""}},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    const fs::path root = temp.path() / "Applications";
    fs::create_directories(root);
    for (const auto& entry : c.entries) create(root, entry);
    const auto hosts = detect_all_hosts(root.string());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(hosts[i].id, ALL_HOST_APPS[i]) << c.name;
      const std::optional<Path> expected =
          c.found[i].empty() ? std::nullopt : std::optional<Path>((root / c.found[i]).string());
      EXPECT_EQ(hosts[i].install_path, expected) << c.name << ", host " << i;
    }
  }
}

TEST(DetectHosts, RecordForm) {
  testing::TempDir temp;
  create(temp.path(), {"Adobe Photoshop 2024/Adobe Photoshop 2024.app"});
  EXPECT_EQ(to_json_text(host_info_to_json(detect_host(HostApp::photoshop, temp.str()))),
            R"({"id":"photoshop","displayName":"Adobe Photoshop","installed":true,"version":null,"installPath":")" +
                temp.str() + R"(/Adobe Photoshop 2024/Adobe Photoshop 2024.app"})");
  EXPECT_EQ(to_json_text(host_info_to_json(detect_host(HostApp::afterEffects, temp.str()))),
            R"({"id":"afterEffects","displayName":"Adobe After Effects","installed":false,"version":null,)"
            R"("installPath":null})");
  // A missing applications folder is no failure.
  EXPECT_FALSE(detect_host(HostApp::premiere, (temp.path() / "none").string()).installed());
}

TEST(DetectHosts, CommandOnThisMachine) {
  for (HostApp host : ALL_HOST_APPS) {
    if (detect_host(host).installed()) GTEST_SKIP() << "a host application is installed here";
  }
  const std::string records =
      R"([{"id":"premiere","displayName":"Adobe Premiere Pro","installed":false,"version":null,"installPath":null},)"
      R"({"id":"afterEffects","displayName":"Adobe After Effects","installed":false,"version":null,"installPath":null},)"
      R"({"id":"photoshop","displayName":"Adobe Photoshop","installed":false,"version":null,"installPath":null}])";
  testing::ProcessSpec spec;
  spec.argv = {ZERKAVO_INVOKE_PATH, "detect_adobe_hosts"};
  EXPECT_EQ(testing::run_process(spec).out, R"({"id":null,"ok":)" + records + "}\n");
  // Whatever arguments come along are ignored, raw bytes included.
  auto result = testing::invoke_lines({R"({"id": 1, "cmd": "detect_adobe_hosts", "args": {"host": 5}})",
                                       R"({"id": 2, "cmd": "detect_adobe_hosts", "bytes": "e30="})"});
  ASSERT_EQ(result.lines.size(), 2u);
  for (const auto& line : result.lines) EXPECT_EQ(line["ok"], nlohmann::json::parse(records));
}

}  // namespace
}  // namespace zerkavo
