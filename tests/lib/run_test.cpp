#include <csignal>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace zerkavo::testing {
namespace {

TEST(Run, StartUpWithoutADisplayAbortsWithItsMessageAndPlace) {
  auto result = run_process(ProcessSpec{{ZERKAVO_LAUNCHER_PATH},
                                        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                                         {"ZERKAVO_LOG", "off"}},
                                        "",
                                        std::nullopt});
  EXPECT_EQ(result.exit_code, 128 + SIGABRT);
  EXPECT_NE(result.err.find("error while running the application: cannot open a display at "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("run.cpp:"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace zerkavo::testing
