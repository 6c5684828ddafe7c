// Starting a host with a stand-in `open` placed first on PATH.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "install/launch_host_app.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A descriptor the tests leave open without close-on-exec, which a started host must not get.
constexpr int INHERITABLE_FD = 200;

// A folder holding an `open` that writes its argument count and arguments to `record`, and a line
// when it holds INHERITABLE_FD, then, like the real one while the host starts, stays until
// `record`.release exists (at most 30 s) and leaves `record`.ended behind.
void write_fake_open(const fs::path& bin, const fs::path& record, bool executable = true) {
  fs::create_directories(bin);
  const std::string r = record.string();
  const std::string fd = std::to_string(INHERITABLE_FD);
  testing::write_file(bin / "open", "#!/bin/sh\n{ printf '%s\\n' \"$#\" \"$@\"; [ ! -e /proc/$$/fd/" + fd +
                                        " ] || echo 'inherited fd " + fd + "'; } > '" + r + ".part'\nmv '" + r +
                                        ".part' '" + r + "'\ni=0\nwhile [ ! -e '" + r +
                                        ".release' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n: > '" + r +
                                        ".ended'\n");
  fs::permissions(bin / "open", executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

std::string wait_for_file(const fs::path& path) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (fs::exists(path)) return testing::read_file(path);
    std::this_thread::sleep_for(10ms);
  }
  return "(never written)";
}

// Children of this process that have ended but were never waited for.
int zombie_children() {
  int zombies = 0;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, state;
    bool ours = false;
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) state = line;
      if (line == "PPid:\t" + parent) ours = true;
    }
    if (ours && state.find("zombie") != std::string::npos) ++zombies;
  }
  return zombies;
}

TEST(LaunchHostApp, StartsOpenWithTheBundlePathAndOnlyTheStandardStreamsAndReapsIt) {
  testing::TempDir temp;
  const fs::path root = temp.path() / "Applications";
  const fs::path bundle = root / "Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app";
  fs::create_directories(bundle);
  write_fake_open(temp.path() / "bin", temp.path() / "record");
  testing::ScopedEnv path("PATH", (temp.path() / "bin").string() + ":/usr/bin:/bin");
  // dup2 leaves the copy without close-on-exec; only the spawn's own rule keeps it from the host.
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::dup2(null_fd, INHERITABLE_FD), INHERITABLE_FD);
  ::close(null_fd);
  struct CloseAtEnd {
    ~CloseAtEnd() { ::close(INHERITABLE_FD); }
  } close_at_end;

  ASSERT_TRUE(launch_host(HostApp::premiere, root.string()));
  // The call answers while `open` is still running: nothing waits for it.
  EXPECT_FALSE(fs::exists(temp.path() / "record.ended"));
  EXPECT_EQ(wait_for_file(temp.path() / "record"), "1\n" + bundle.string() + "\n");
  testing::write_file(temp.path() / "record.release", "");
  wait_for_file(temp.path() / "record.ended");
  int zombies = zombie_children();
  for (auto deadline = std::chrono::steady_clock::now() + 5s; zombies > 0 && std::chrono::steady_clock::now() < deadline;
       zombies = zombie_children()) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(zombies, 0);
}

TEST(LaunchHostApp, FailureTexts) {
  testing::TempDir temp;
  const fs::path root = temp.path() / "Applications";
  fs::create_directories(root / "Adobe Photoshop 2026.app");
  fs::create_directories(temp.path() / "empty");
  write_fake_open(temp.path() / "noexec", temp.path() / "record", false);
  {
    testing::ScopedEnv path("PATH", (temp.path() / "empty").string());
    auto launched = launch_host(HostApp::photoshop, root.string());
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().display(), "failed to launch Adobe Photoshop: No such file or directory (os error 2)");
    launched = launch_host(HostApp::afterEffects, root.string());
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().display(), "Adobe After Effects is not installed on this machine");
  }
  testing::ScopedEnv path("PATH", (temp.path() / "noexec").string());
  auto launched = launch_host(HostApp::photoshop, root.string());
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().display(), "failed to launch Adobe Photoshop: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(temp.path() / "record"));
}

TEST(LaunchHostApp, CommandReadsHostAndStartsNothingWhenAbsent) {
  if (detect_host(HostApp::premiere).installed()) GTEST_SKIP() << "Premiere Pro is installed here";
  testing::TempDir temp;
  write_fake_open(temp.path() / "bin", temp.path() / "record");
  const std::string path = (temp.path() / "bin").string() + ":/usr/bin:/bin";
  const std::string invalid = "invalid args `host` for command `launch_host_app`: ";
  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {R"({"host": "premiere"})", "Adobe Premiere Pro is not installed on this machine"},
      {R"({"host": {"premiere": null}})", "Adobe Premiere Pro is not installed on this machine"},
      {R"({"host": "Premiere"})",
       invalid + "unknown variant `Premiere`, expected one of `premiere`, `afterEffects`, `photoshop`"},
      {R"({"host": {"premiere": 1}})", invalid + "invalid type: integer `1`, expected unit"},
      {R"({"host": {}})", invalid + "invalid value: map, expected map with a single key"},
      {R"({"host": 2})", invalid + "invalid type: integer `2`, expected string or map"},
      {R"({})", invalid + "command launch_host_app missing required key host"},
  };
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    lines.push_back(R"({"id": )" + std::to_string(i) + R"(, "cmd": "launch_host_app", "args": )" + cases[i].args + "}");
  }
  auto result = testing::invoke_lines(lines, {{"PATH", path}});
  ASSERT_EQ(result.lines.size(), lines.size());
  for (const auto& line : result.lines) {
    const Case& c = cases[line["id"].get<std::size_t>()];
    EXPECT_EQ(line["error"], c.error) << c.args;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "record"));
}

}  // namespace
}  // namespace zerkavo
