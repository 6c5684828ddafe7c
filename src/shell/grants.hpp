#pragma once
// Grants of the shell's built-in commands: which page may call which command from which window.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zerkavo::shell {

struct Grant {
  bool local_only = true;  // admits requests of the application's own pages only
  std::vector<std::string> window_labels;   // whole-label patterns; no wildcard
  std::vector<std::string> webview_labels;  // whole-label patterns; no wildcard
};

// URL patterns with "*" matching any run of characters.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct GrantTable {
  // Full command name ("plugin:app|version") to its grants.
  std::map<std::string, std::vector<Grant>, std::less<>> commands;
  // Group-wide scopes by group name ("opener").
  std::map<std::string, UrlScope, std::less<>> url_scopes;

  // Whether any grant of the command admits a request from this page and window.
  bool allows(std::string_view command, bool local, std::string_view window_label,
              std::string_view webview_label) const;
};

// "*" stands for any run of characters, everything else for itself.
bool matches_wildcard(std::string_view pattern, std::string_view text);

// Allowed when an allow pattern matches and no deny pattern does.
bool scope_allows(const UrlScope& scope, std::string_view url);

}  // namespace zerkavo::shell
