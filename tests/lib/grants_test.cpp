#include <map>

#include <gtest/gtest.h>

#include "lib/grants.hpp"

namespace zerkavo {
namespace {

TEST(MainWindowGrants, HoldOneLocalGrantOfTheMainWindowForEachOfTheDefaultCommands) {
  const std::map<std::string, std::size_t> expected_counts{
      {"app", 8},     {"dialog", 3}, {"event", 4},   {"image", 5},     {"menu", 22},    {"opener", 2}, {"path", 8},
      {"process", 2}, {"resources", 1}, {"shell", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 28}};
  auto table = main_window_grants();
  std::map<std::string, std::size_t> counts;
  for (const auto& [name, grants] : table.commands) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    auto bar = name.find('|');
    ASSERT_NE(bar, std::string::npos) << name;
    ++counts[name.substr(7, bar - 7)];
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(grants[0].local_only) << name;
    EXPECT_EQ(grants[0].window_labels, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grants[0].webview_labels.empty()) << name;
  }
  EXPECT_EQ(counts, expected_counts);
  EXPECT_EQ(table.commands.size(), 104u);
  // The page's own calls are among them; confirm is not, and no launcher command is.
  for (const char* name : {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                           "plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"}) {
    EXPECT_TRUE(table.allows(name, true, "main", "main")) << name;
    EXPECT_FALSE(table.allows(name, false, "main", "main")) << name;
    EXPECT_FALSE(table.allows(name, true, "mainx", "mainx")) << name;
  }
  EXPECT_FALSE(table.allows("plugin:dialog|confirm", true, "main", "main"));
  EXPECT_FALSE(table.allows("install_plugin", true, "main", "main"));
}

TEST(MainWindowGrants, LetTheOpenerOpenMailPhoneAndWebLinksOnly) {
  auto table = main_window_grants();
  ASSERT_EQ(table.url_scopes.size(), 1u);
  const auto& opener = table.url_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
  const std::pair<const char*, bool> cases[] = {
      {"https://zerkavo.example/a?b#c", true}, {"http://x", true},     {"mailto:a@b", true}, {"tel:+1", true},
      {"HTTPS://zerkavo.example", false},      {"ftp://x", false},     {"file:///", false},  {"https:/x", false},
      {"javascript:alert(1)", false},          {" https://x", false}, {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell::scope_allows(opener, url), allowed) << url;
}

}  // namespace
}  // namespace zerkavo
