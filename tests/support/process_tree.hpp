#pragma once
// The processes below a process, as the system links them through their parents, so that a
// test can wait for every helper a program started, not only for the program.

#include <sys/types.h>

#include <vector>

namespace zerkavo::testing {

struct TreeProcess {
  pid_t pid = -1;
  unsigned long long started = 0;  // since boot, in clock ticks: tells a reused id apart
};

// Every living (not yet ended) process below `root`.
std::vector<TreeProcess> descendants_of(pid_t root);

// Whether this very process still runs: the id may have been given to another since.
bool still_running(const TreeProcess& process);

}  // namespace zerkavo::testing
