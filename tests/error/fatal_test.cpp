#include "error/fatal.hpp"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "support/child.hpp"

namespace zerkavo {
namespace {

using testing::run_in_child;

TEST(Fatal, WritesItsOneLineAndAborts) {
  auto unlocated = run_in_child([] { fatal("a request was answered twice", without_location); });
  EXPECT_EQ(unlocated.exit_code, 128 + SIGABRT);
  EXPECT_EQ(unlocated.err, "fatal: a request was answered twice\n");

  // The location is the caller's, not the helper's.
  const std::string here = std::string("the step failed at ") + __FILE__ + ":" + std::to_string(__LINE__ + 1) + ":";
  auto located = run_in_child([] { fatal("the step failed"); });
  EXPECT_EQ(located.exit_code, 128 + SIGABRT);
  EXPECT_TRUE(located.err.starts_with(here) && located.err.ends_with("\n")) << located.err;
  EXPECT_EQ(located.err.find('\n'), located.err.size() - 1) << located.err;
}

}  // namespace
}  // namespace zerkavo
