#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paths/paths.hpp"
#include "support/scoped_env.hpp"
#include "text/text.hpp"

namespace zerkavo {
namespace {

using testing::ScopedEnv;

// The user database's home folder for this process's real user id.
std::string home_of_real_user() {
  std::vector<char> buffer(1 << 16);
  passwd record{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "(no record)";
  return found->pw_dir;
}

TEST(Paths, UserFolderFollowsHome) {
  struct Case {
    std::string home;
    std::string extensions;
  };
  const Case cases[] = {
      {"/home/editor", "/home/editor/Library/Application Support/Adobe/CEP/extensions"},
      {"/home/editor/", "/home/editor/Library/Application Support/Adobe/CEP/extensions"},
      {"/", std::string(SYSTEM_EXTENSIONS_DIR)},
      {"relative", "relative/Library/Application Support/Adobe/CEP/extensions"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(home_dir(), c.home);
    EXPECT_EQ(cep_extensions_dir(InstallScope::user), c.extensions);
  }
  ScopedEnv home("HOME", "/h");
  EXPECT_EQ(application_support_dir(), "/h/Library/Application Support");
  EXPECT_EQ(cep_extensions_dir(InstallScope::system), "/Library/Application Support/Adobe/CEP/extensions");
  EXPECT_EQ(SYSTEM_EXTENSIONS_DIR.size(), 49u);
}

TEST(Paths, EmptyOrUnsetHomeFallsBackToUserDatabase) {
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    auto found = home_dir();
    // The test machine's own user has a record with a home folder.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, home_of_real_user());
  }
}

TEST(Paths, NonUtf8HomeKeepsItsBytesAndIsAnsweredWithReplacement) {
  ScopedEnv home("HOME", "/home/\xFF\xC3x");
  EXPECT_EQ(*cep_extensions_dir(InstallScope::user), "/home/\xFF\xC3x/Library/Application Support/Adobe/CEP/extensions");
  EXPECT_EQ(decode_utf8_lossy(*home_dir()), "/home/\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(Paths, ExtensionDirRefusesAnythingButOneFolderName) {
  const std::string refused[] = {"", ".", "..", "/", "a/b", "/abs", "trailing/", std::string("nul\0x", 5)};
  for (const auto& id : refused) {
    auto folder = extension_dir("/ext", id);
    ASSERT_FALSE(folder.has_value()) << ::testing::PrintToString(id);
    EXPECT_EQ(folder.error().kind(), LauncherError::Kind::Other);
    EXPECT_EQ(folder.error().display().find("cancelled"), std::string::npos);
  }
  const std::string accepted[] = {"com.maker.panel", ".hidden", "a..b", "..x", "back\\slash", "with blank",
                                  "\xED\x95\x9C\xEA\xB8\x80", "..."};
  for (const auto& id : accepted) {
    auto folder = extension_dir("/ext/", id);
    ASSERT_TRUE(folder.has_value()) << id;
    EXPECT_EQ(*folder, "/ext/" + id);
  }
}

}  // namespace
}  // namespace zerkavo
