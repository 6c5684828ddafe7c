// Opening plain files without waiting on anything else, and creating folders with the system's errors.
#include "paths/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;

TEST(OpenRegularFile, RefusesAnythingButAPlainFileAtOnce) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "plain", "x");
  fs::create_directories(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "plain", dir.path() / "link");
  struct Case {
    fs::path path;
    int flags;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {dir.path() / "plain", O_RDONLY, ""},
      {dir.path() / "link", O_RDONLY, ""},
      {dir.path() / "link", O_RDONLY | O_NOFOLLOW, "Too many levels of symbolic links (os error 40)"},
      {dir.path() / "new", O_WRONLY | O_CREAT | O_TRUNC, ""},
      {dir.path() / "missing", O_RDONLY, "No such file or directory (os error 2)"},
      {dir.path() / "folder", O_RDONLY, "Is a directory (os error 21)"},
      {dir.path() / "fifo", O_RDONLY, "not a regular file"},
      {dir.path() / "fifo", O_WRONLY | O_CREAT | O_TRUNC, "No such device or address (os error 6)"},
      {"/dev/null", O_RDONLY, "not a regular file"},
  };
  for (const auto& c : cases) {
    auto opened = open_regular_file(c.path.string(), c.flags);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << c.path << ": " << opened.error().text();
      EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0) << c.path;
    } else {
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error().text(), c.error) << c.path;
    }
  }
}

TEST(CreateFolderAll, AnswersTheSystemsOwnErrors) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "file", "x");
  fs::create_directories(dir.path() / "folder");
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
  struct Case {
    fs::path path;
    std::string error;  // empty: the folder is there afterwards
  };
  const Case cases[] = {
      {dir.path() / "a" / "b" / "c", ""},
      {dir.path() / "folder", ""},
      {dir.path() / "link", ""},
      {dir.path() / "link" / "inside", ""},
      {dir.path() / "file", "File exists (os error 17)"},
      {dir.path() / "file" / "below", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto made = create_folder_all(c.path.string());
    if (c.error.empty()) {
      EXPECT_TRUE(made && fs::is_directory(c.path)) << c.path;
    } else {
      ASSERT_FALSE(made) << c.path;
      EXPECT_EQ(made.error().text(), c.error) << c.path;
    }
  }
}

}  // namespace
}  // namespace zerkavo
