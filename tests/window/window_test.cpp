// The real launcher in a real window under a virtual X display.
#include <signal.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/display.hpp"
#include "support/half_install.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::array<int, 3> UNDRAWN{0, 0, 0};           // a mapped window its program has not drawn yet
constexpr std::array<int, 3> BACKGROUND{30, 30, 30};      // the window's own, until the page paints
constexpr std::array<int, 3> PAGE_BACKGROUND{237, 238, 243};  // the sidebar, in the light scheme
constexpr std::array<int, 3> LOGO_SQUARE{3, 3, 5};
const std::string WINDOW_CLASS = "com.telm.zerkavo.launcher";
const std::string STARTUP_MESSAGE = "Zerkavo Plugin Launcher v0.3.13 starting";

class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    display_ = VirtualDisplay::start(why_not);
    if (!display_) GTEST_SKIP() << "no display server: " << why_not;
  }

  // The launcher with a home and data folders of its own, so web storage starts empty.
  std::unique_ptr<RunningProgram> start(EnvChanges env, bool close_stdin = false) {
    env["DISPLAY"] = display_->name();
    env["WAYLAND_DISPLAY"] = std::nullopt;
    env["HOME"] = home_.str();
    env["XDG_DATA_HOME"] = home_.str() + "/data";
    env["XDG_CACHE_HOME"] = home_.str() + "/cache";
    env["XDG_CONFIG_HOME"] = home_.str() + "/config";
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    return std::make_unique<RunningProgram>(std::vector<std::string>{ZERKAVO_LAUNCHER_PATH}, env, close_stdin);
  }

  std::optional<WindowGeometry> wait_for_window(RunningProgram& program) {
    std::optional<WindowGeometry> window;
    bool found = wait_until(
        [&] {
          window = find_window(display_->name(), WINDOW_CLASS);
          return window || !program.running();
        },
        20s);
    EXPECT_TRUE(found && window) << "no window; stderr:\n" << program.err();
    return window;
  }

  // The page has painted once its sidebar's background shows in the window's corner and
  // its script has rendered the logo.
  std::optional<Screenshot> wait_for_page() {
    std::optional<Screenshot> shot;
    std::optional<WindowGeometry> window;
    bool painted = wait_until(
        [&] {
          window = find_window(display_->name(), WINDOW_CLASS);
          shot = take_screenshot(display_->name());
          return window && shot && shot->at(window->x + 5, window->y + 5) == PAGE_BACKGROUND &&
                 logo_pixels(*shot, *window) > 500;
        },
        30s);
    EXPECT_TRUE(painted) << "the page never painted; corner "
                         << (shot && window ? ::testing::PrintToString(shot->at(window->x + 5, window->y + 5)) : "none")
                         << ", logo " << (shot && window ? logo_pixels(*shot, *window) : 0);
    return painted ? shot : std::nullopt;
  }

  static int logo_pixels(const Screenshot& shot, const WindowGeometry& window) {
    int logo = 0;
    for (int y = window.y; y < window.y + window.height; ++y) {
      for (int x = window.x; x < window.x + window.width; ++x) logo += shot.at(x, y) == LOGO_SQUARE;
    }
    return logo;
  }

  std::unique_ptr<VirtualDisplay> display_;
  TempDir home_;
};

std::vector<std::string> lines_of(const std::string& text) { return split_lines(text); }

TEST_F(LauncherWindow, OpensAtItsSizeWithTheEmbeddedPageAndLogsTheStartUpRecord) {
  auto launcher = start({{"ZERKAVO_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}}, /*close_stdin=*/true);
  auto window = wait_for_window(*launcher);
  ASSERT_TRUE(window);

  // The first frame the window draws: the page needs far longer than that to paint its own
  // background. Until then the mapped window shows what X leaves in it, which a busy machine
  // can make last long enough for a screenshot.
  const int bottom_x = window->x + window->width / 2;
  const int bottom_y = window->y + window->height - 20;
  std::optional<Screenshot> early;
  ASSERT_TRUE(wait_until(
      [&] {
        early = take_screenshot(display_->name());
        return early && early->at(bottom_x, bottom_y) != UNDRAWN;
      },
      20s));
  EXPECT_EQ(early->at(bottom_x, bottom_y), BACKGROUND);

  ASSERT_TRUE(wait_until([&] { return launcher->out().find(STARTUP_MESSAGE) != std::string::npos; }, 20s))
      << launcher->err();
  // The document, its style sheet and its script all came from the embedded files.
  ASSERT_TRUE(wait_for_page());

  window = find_window(display_->name(), WINDOW_CLASS);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 1200);
  EXPECT_EQ(window->height, 800);
  std::string properties = window_properties(display_->name(), window->id);
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Zerkavo for Editor\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("program specified minimum size: 1000 by 680"), std::string::npos) << properties;
  EXPECT_EQ(properties.find("program specified maximum size"), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)"), std::string::npos) << properties;

  // Exactly one line, coloured, in the launcher's format.
  auto out = lines_of(launcher->out());
  ASSERT_EQ(out.size(), 1u) << launcher->out();
  std::regex record(
      "\x1b\\[2m\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\x1b\\[0m \x1b\\[32m INFO\x1b\\[0m "
      "\x1b\\[2mzerkavo_plugin_launcher_lib:\x1b\\[0m Zerkavo Plugin Launcher v0\\.3\\.13 starting");
  EXPECT_TRUE(std::regex_match(out[0], record)) << out[0];

  // Before main: the closed standard input was put on /dev/null, and SIGPIPE is ignored.
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(launcher->pid()) + "/fd/0", error), "/dev/null");
  std::ifstream status("/proc/" + std::to_string(launcher->pid()) + "/status");
  std::string line;
  unsigned long long ignored = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  EXPECT_NE(ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_TRUE(launcher->running());
}

TEST_F(LauncherWindow, RecordsFollowTheFilterAndTheColourSwitch) {
  {
    // Debug for the shell and GLib: the window's creation comes before the start-up record,
    // and GLib's own records arrive under their domains.
    auto launcher = start({{"ZERKAVO_LOG", "warn,zerkavo=debug,GLib=debug"}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(wait_until([&] { return launcher->out().find(STARTUP_MESSAGE) != std::string::npos; }, 20s))
        << launcher->err();
    std::string out = launcher->out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    auto created = out.find("DEBUG zerkavo_shell::app: created window `main`");
    auto started = out.find(" INFO zerkavo_plugin_launcher_lib: " + STARTUP_MESSAGE);
    ASSERT_NE(created, std::string::npos) << out;
    ASSERT_NE(started, std::string::npos) << out;
    EXPECT_LT(created, started);
    EXPECT_TRUE(std::regex_search(out, std::regex("Z DEBUG GLib[-A-Za-z]*: "))) << out;
    for (const auto& l : lines_of(out)) {
      EXPECT_TRUE(std::regex_match(l, std::regex("\\S+Z (TRACE|DEBUG| INFO| WARN|ERROR) \\S+: .*"))) << l;
    }
  }
  for (std::string filter : {"", "warn"}) {
    auto launcher = start({{"ZERKAVO_LOG", filter}, {"NO_COLOR", "1"}});
    auto window = wait_for_window(*launcher);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_page());  // the setup hook ran long before
    std::string out = launcher->out();
    if (filter.empty()) {
      EXPECT_EQ(out, "") << "filter `" << filter << "`";
    } else {
      EXPECT_EQ(out.find(STARTUP_MESSAGE), std::string::npos) << out;
    }
  }
}

TEST_F(LauncherWindow, ClearsWhatAnInstallKilledHalfWayLeftOnceTheWindowIsUp) {
  const std::filesystem::path extensions = home_.path() / "Library/Application Support/Adobe/CEP/extensions";
  HalfInstall killed(extensions, false);
  const std::string removed = "removed " + (extensions / killed.staging_name()).string() + ", left by an interrupted install";
  auto launcher = start({{"ZERKAVO_LOG", "info"}, {"NO_COLOR", "1"}});
  ASSERT_TRUE(wait_until([&] { return launcher->out().find(removed) != std::string::npos; }, 20s)) << launcher->out();
  EXPECT_LT(launcher->out().find(STARTUP_MESSAGE), launcher->out().find(removed));
  EXPECT_FALSE(std::filesystem::exists(extensions / killed.staging_name()));
}

}  // namespace
}  // namespace zerkavo::testing
