#include "lib/logging.hpp"

#include <unistd.h>

#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.hpp"

namespace zerkavo {
namespace {

using testing::run_in_child;
using testing::split_lines;

constexpr std::string_view LAUNCHER = LAUNCHER_LOG_TARGET;

struct Probe {
  LogLevel level;
  std::string_view target;
  bool passes;
};

struct FilterCase {
  const char* name;
  std::optional<std::string> value;  // none: the variable is unset
  std::vector<Probe> probes;
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << (c.value ? "`" + *c.value + "`" : "unset"); }

class LogFilterRules : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterRules, DecidesEachRecordByLevelAndTarget) {
  const FilterCase& c = GetParam();
  LogFilter filter = LogFilter::from_variable(c.value ? c.value->c_str() : nullptr);
  for (const Probe& probe : c.probes) {
    EXPECT_EQ(filter.enabled(probe.level, probe.target), probe.passes)
        << "level " << static_cast<int>(probe.level) << " target " << probe.target;
  }
}

// What the default filter lets through; every discarded value must behave exactly like it.
const std::vector<Probe> DEFAULT_PROBES{
    {LogLevel::debug, LAUNCHER, true},        {LogLevel::trace, LAUNCHER, false},
    {LogLevel::info, "Gtk", true},            {LogLevel::error, "WebKit", true},
    {LogLevel::debug, "Gtk", false},          {LogLevel::debug, "zerkavo_shell::assets", false},
    {LogLevel::info, "zerkavo_shell::app", true},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilterRules,
    ::testing::Values(
        FilterCase{"unset", std::nullopt, DEFAULT_PROBES},
        FilterCase{"empty", "", {{LogLevel::error, LAUNCHER, false}, {LogLevel::error, "Gtk", false}}},
        FilterCase{"off", "off", {{LogLevel::error, LAUNCHER, false}}},
        FilterCase{"warn",
                   "warn",
                   {{LogLevel::info, LAUNCHER, false}, {LogLevel::warn, "Gtk", true}, {LogLevel::error, LAUNCHER, true}}},
        FilterCase{"leading_comma", ",debug", {{LogLevel::debug, "Gtk", true}, {LogLevel::trace, "Gtk", false}}},
        FilterCase{"trailing_comma", "debug,", {{LogLevel::debug, LAUNCHER, true}, {LogLevel::trace, LAUNCHER, false}}},
        FilterCase{"double_comma", "warn,,zerkavo_plugin_launcher_lib=trace",
                   {{LogLevel::trace, LAUNCHER, true}, {LogLevel::info, "Gtk", false}}},
        FilterCase{"bad_level_beside_good_pieces", "warn,zerkavo_plugin_launcher_lib=loud,Gtk=trace", DEFAULT_PROBES},
        FilterCase{"missing_target", "warn,=debug", DEFAULT_PROBES},
        FilterCase{"bad_target", "warn,zer kavo=debug", DEFAULT_PROBES},
        FilterCase{"not_utf8", "warn\xff", DEFAULT_PROBES},
        FilterCase{"level_names_ignore_case", "WARN", {{LogLevel::info, "Gtk", false}, {LogLevel::warn, "Gtk", true}}},
        FilterCase{"target_prefixes",
                   "error,zerkavo=debug,zerkavo_shell=warn",
                   {{LogLevel::debug, LAUNCHER, true},
                    {LogLevel::info, "zerkavo_shell::assets", false},
                    {LogLevel::warn, "zerkavo_shell::assets", true},
                    {LogLevel::warn, "Gtk", false},
                    {LogLevel::error, "Gtk", true}}},
        FilterCase{"target_without_level_directive",
                   "GLib=debug",
                   {{LogLevel::debug, "GLib-GIO", true}, {LogLevel::error, "Gtk", false}}},
        FilterCase{"bare_target_enables_all_its_levels", "Gtk", {{LogLevel::trace, "Gtk", true}, {LogLevel::error, LAUNCHER, false}}},
        FilterCase{"later_piece_wins", "info,warn", {{LogLevel::info, "Gtk", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFilter, MaxLevelIsTheMostVerboseEnabledAnywhere) {
  EXPECT_EQ(LogFilter::from_variable(nullptr).max_level(), LogLevel::debug);
  EXPECT_EQ(LogFilter::from_variable("").max_level(), LogLevel::off);
  EXPECT_EQ(LogFilter::from_variable("warn").max_level(), LogLevel::warn);
  EXPECT_EQ(LogFilter::from_variable("error,Gtk=trace").max_level(), LogLevel::trace);
  EXPECT_EQ(LogFilter::from_variable("off").max_level(), LogLevel::off);
}

TEST(LogFilter, DefaultTextParsesWithoutComplaint) {
  auto filter = LogFilter::parse(DEFAULT_LOG_FILTER);
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->directives().size(), 2u);
  EXPECT_EQ(DEFAULT_LOG_FILTER.size(), 38u);
}

TEST(LogColour, OnUnlessNoColorHasAValue) {
  EXPECT_TRUE(colour_from_variable(nullptr));
  EXPECT_TRUE(colour_from_variable(""));
  EXPECT_FALSE(colour_from_variable("1"));
  EXPECT_FALSE(colour_from_variable("0"));
  EXPECT_TRUE(colour_from_variable("1\xff"));  // not UTF-8
}

std::chrono::system_clock::time_point sample_time() {
  using namespace std::chrono;
  // 2026-01-02T03:04:05 UTC, plus a fraction that must be cut, not rounded, to microseconds.
  return system_clock::time_point(seconds(1767323045)) + duration_cast<system_clock::duration>(nanoseconds(678901999));
}

std::string strip_escapes(const std::string& line) { return std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), ""); }

TEST(LogLine, TimeLevelTargetAndMessageInOrder) {
  EXPECT_EQ(format_log_line(sample_time(), LogLevel::info, LAUNCHER, "Zerkavo Plugin Launcher v0.3.13 starting", false),
            "2026-01-02T03:04:05.678901Z  INFO zerkavo_plugin_launcher_lib: Zerkavo Plugin Launcher v0.3.13 starting\n");
  EXPECT_EQ(format_log_line(sample_time(), LogLevel::error, "Gtk", "broken", false),
            "2026-01-02T03:04:05.678901Z ERROR Gtk: broken\n");
  EXPECT_EQ(format_log_line(sample_time(), LogLevel::warn, "WebKit", "w", false),
            "2026-01-02T03:04:05.678901Z  WARN WebKit: w\n");
}

TEST(LogLine, ColourOnlyAddsEscapeSequences) {
  for (LogLevel level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error}) {
    std::string plain = format_log_line(sample_time(), level, "t", "m", false);
    std::string coloured = format_log_line(sample_time(), level, "t", "m", true);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    EXPECT_EQ(strip_escapes(coloured), plain);
  }
}

// Records of every kind the process writes: the launcher's own and the shell's facade.
void write_sample_records() {
  init_logging();
  write_log(LogLevel::info, LAUNCHER, "launcher info");
  write_log(LogLevel::debug, LAUNCHER, "launcher debug");
  write_log(LogLevel::trace, LAUNCHER, "launcher trace");
  shell::log(LogLevel::info, "zerkavo_shell::app", "shell {}", "info");
  shell::log(LogLevel::debug, "zerkavo_shell::app", "shell {}", "debug");
}

std::vector<std::string> messages(const std::string& out) {
  std::vector<std::string> found;
  for (const auto& line : split_lines(out)) {
    std::string plain = strip_escapes(line);
    found.push_back(plain.substr(plain.find(": ") + 2));
  }
  return found;
}

TEST(InitLogging, DefaultFilterWritesPlainLinesWithNoColor) {
  auto result = run_in_child(write_sample_records, {{"ZERKAVO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(messages(result.out), (std::vector<std::string>{"launcher info", "launcher debug", "shell info"}));
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  std::regex line("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO zerkavo_plugin_launcher_lib: launcher info");
  EXPECT_TRUE(std::regex_match(split_lines(result.out).at(0), line)) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST(InitLogging, ColouredWhenNoColorIsUnsetEmptyOrNotUtf8) {
  for (std::optional<std::string> no_color :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("\xc3")}) {
    auto result = run_in_child(write_sample_records, {{"ZERKAVO_LOG", std::nullopt}, {"NO_COLOR", no_color}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto lines = split_lines(result.out);
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_NE(l.find("\x1b["), std::string::npos) << l;
  }
}

TEST(InitLogging, FilterVariableChangesWhatIsWritten) {
  struct Case {
    std::string value;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{"", {}}, Case{"warn", {}}, Case{"debug,", {"launcher info", "launcher debug", "shell info", "shell debug"}},
                        Case{"zerkavo_plugin_launcher_lib=loud,warn", {"launcher info", "launcher debug", "shell info"}},
                        Case{"zerkavo_shell=debug", {"shell info", "shell debug"}}}) {
    auto result = run_in_child(write_sample_records, {{"ZERKAVO_LOG", c.value}, {"NO_COLOR", "1"}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(messages(result.out), c.expected) << "filter `" << c.value << "`";
    EXPECT_EQ(result.err, "") << "filter `" << c.value << "`";
  }
}

// An argument that counts how often it is formatted.
struct Counted {
  static inline int formatted = 0;
};

}  // namespace
}  // namespace zerkavo

template <>
struct fmt::formatter<zerkavo::Counted> : fmt::formatter<std::string_view> {
  auto format(const zerkavo::Counted&, fmt::format_context& context) const {
    ++zerkavo::Counted::formatted;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace zerkavo {
namespace {

// The default filter enables debug for the launcher, so the shell's debug records pass the
// maximum level and only the filter rejects them.
TEST(InitLogging, DisabledRecordsAreNeverFormatted) {
  auto result = run_in_child(
      [] {
        init_logging();
        int evaluated = 0;
        auto argument = [&evaluated] {
          ++evaluated;
          return Counted{};
        };
        for (int i = 0; i < 3; ++i) {
          ZERKAVO_SHELL_LOG(LogLevel::debug, "zerkavo_shell::app", "site {}", argument());
          ZERKAVO_SHELL_LOG(LogLevel::trace, "zerkavo_shell::app", "site {}", argument());
          shell::log(LogLevel::debug, "zerkavo_shell::app", "call {}", Counted{});
        }
        std::fprintf(stderr, "disabled: formatted %d, evaluated %d\n", Counted::formatted, evaluated);
        for (int i = 0; i < 2; ++i) {
          ZERKAVO_SHELL_LOG(LogLevel::info, "zerkavo_shell::app", "site {}", argument());
          ZERKAVO_SHELL_LOG(LogLevel::debug, LAUNCHER, "launcher site {}", argument());
        }
        std::fprintf(stderr, "enabled: formatted %d, evaluated %d\n", Counted::formatted, evaluated);
      },
      {{"ZERKAVO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "disabled: formatted 0, evaluated 0\nenabled: formatted 4, evaluated 4\n");
  EXPECT_EQ(messages(result.out), (std::vector<std::string>{"site counted", "launcher site counted", "site counted",
                                                            "launcher site counted"}));
}

// Call sites reached before the logger is installed are asked again once it is.
TEST(InitLogging, CallSitesAskAgainAfterInstallation) {
  auto result = run_in_child(
      [] {
        for (int round = 0; round < 2; ++round) {
          if (round == 1) init_logging();
          ZERKAVO_SHELL_LOG(LogLevel::info, "zerkavo_shell::app", "round {}", round);
        }
      },
      {{"ZERKAVO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(messages(result.out), std::vector<std::string>{"round 1"});
}

TEST(InitLogging, SecondInstallationIsFatal) {
  auto result = run_in_child([] {
    init_logging();
    init_logging();
  });
  EXPECT_EQ(result.exit_code, 128 + SIGABRT);
  EXPECT_NE(result.err.find("Unable to install global subscriber: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("logging.cpp:"), std::string::npos) << result.err;
}

TEST(InitLogging, UnwritableLineIsDroppedWithANoticeAndTheProcessGoesOn) {
  auto result = run_in_child(
      [] {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (pipe(ends) != 0) _exit(3);
        close(ends[0]);
        dup2(ends[1], 1);
        init_logging();
        write_log(LogLevel::info, LAUNCHER, "nobody reads this");
        std::fputs("still running\n", stderr);
      },
      {{"ZERKAVO_LOG", std::nullopt}});
  EXPECT_EQ(result.exit_code, 0);
  auto lines = split_lines(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_NE(lines[0].find("could not write a log line"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "still running");
}

}  // namespace
}  // namespace zerkavo
