#include "support/process_tree.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace zerkavo::testing {

namespace {

struct Status {
  char state = 0;
  pid_t parent = 0;
  unsigned long long started = 0;
};

std::optional<Status> read_status(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // pid (name) state ppid ... with the start time as the 22nd field; the name may hold spaces.
  auto name_end = line.rfind(") ");
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 2));
  Status status;
  std::string skipped;
  fields >> status.state >> status.parent;
  for (int field = 5; field < 22; ++field) fields >> skipped;
  fields >> status.started;
  if (!fields) return std::nullopt;
  return status;
}

}  // namespace

std::vector<TreeProcess> descendants_of(pid_t root) {
  std::multimap<pid_t, TreeProcess> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto status = read_status(name);
    if (!status || status->state == 'Z') continue;
    children.emplace(status->parent, TreeProcess{static_cast<pid_t>(std::stol(name)), status->started});
  }
  std::vector<TreeProcess> found;
  std::set<pid_t> seen;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (!seen.insert(it->second.pid).second) continue;
      found.push_back(it->second);
      pending.push_back(it->second.pid);
    }
  }
  return found;
}

bool still_running(const TreeProcess& process) {
  auto status = read_status(std::to_string(process.pid));
  return status && status->state != 'Z' && status->started == process.started;
}

}  // namespace zerkavo::testing
