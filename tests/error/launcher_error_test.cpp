#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"

namespace zerkavo {
namespace {

TEST(LauncherError, DisplayTextOfEveryVariant) {
  struct Case {
    LauncherError error;
    std::string text;
  };
  const Case cases[] = {
      {LauncherError::io(IoError::from_errno(ENOENT)), "io: No such file or directory (os error 2)"},
      {LauncherError::io(IoError::from_errno(EACCES)), "io: Permission denied (os error 13)"},
      {LauncherError::io(IoError::with_message(IoError::Kind::NotFound, "could not resolve launcher data directory")),
       "io: could not resolve launcher data directory"},
      {LauncherError::http("builder error"), "http: builder error"},
      {LauncherError::zip("invalid Zip archive: Could not find EOCD"), "zip: invalid Zip archive: Could not find EOCD"},
      {LauncherError::cancelled(), "cancelled"},
      {error_from_message("no CEP dir"), "no CEP dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(LauncherError, ErrnoKeepsItsKind) {
  EXPECT_EQ(IoError::from_errno(ENOENT).kind(), IoError::Kind::NotFound);
  EXPECT_EQ(IoError::from_errno(EACCES).os_error(), EACCES);
  errno = ENOTDIR;
  EXPECT_EQ(IoError::last_os_error().text(), "Not a directory (os error 20)");
}

TEST(LauncherError, JsonFormIsOneStringWithEscaping) {
  auto error = LauncherError::http("quote \" backslash \\ and \xED\x95\x9C\xEA\xB8\x80");
  nlohmann::json value = launcher_error_to_json(error);
  ASSERT_TRUE(value.is_string());
  EXPECT_EQ(value.dump(), R"("http: quote \" backslash \\ and )" "\xED\x95\x9C\xEA\xB8\x80" R"(")");
  EXPECT_EQ(nlohmann::json::parse(value.dump()).get<std::string>(), error.display());
}

}  // namespace
}  // namespace zerkavo
