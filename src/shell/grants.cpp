#include "shell/grants.hpp"

#include <algorithm>

namespace zerkavo::shell {

bool GrantTable::allows(std::string_view command, bool local, std::string_view window_label,
                        std::string_view webview_label) const {
  auto found = commands.find(command);
  if (found == commands.end()) return false;
  return std::ranges::any_of(found->second, [&](const Grant& grant) {
    if (grant.local_only && !local) return false;
    return std::ranges::find(grant.window_labels, window_label) != grant.window_labels.end() ||
           std::ranges::find(grant.webview_labels, webview_label) != grant.webview_labels.end();
  });
}

bool matches_wildcard(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-track point, linear in practice for these short patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool scope_allows(const UrlScope& scope, std::string_view url) {
  auto matches = [url](const std::string& pattern) { return matches_wildcard(pattern, url); };
  return std::ranges::any_of(scope.allow, matches) && std::ranges::none_of(scope.deny, matches);
}

}  // namespace zerkavo::shell
