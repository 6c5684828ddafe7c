#pragma once
// Process-wide set-ups (the logger, signal dispositions) tested in a forked child, so that each
// case starts from a fresh process and the test program keeps its own state.

#include <functional>

#include "support/process.hpp"

namespace zerkavo::testing {

// Forks, applies the environment changes in the child, runs `body` there and exits with 0.
// The child's standard output and error are captured; a child ended by a signal reports
// 128 + the signal number.
ProcessResult run_in_child(const std::function<void()>& body, const EnvChanges& env = {});

}  // namespace zerkavo::testing
