// Replacing an extension's folder through a staging folder, with a stand-in for the unpacking.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "install/staging.hpp"
#include "paths/unique_fd.hpp"
#include "support/folder_snapshot.hpp"
#include "support/half_install.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;
using testing::ended_process_id;
using testing::snapshot_folder;
using testing::TempDir;
using testing::write_file;

FillFolder writes_new_version() {
  return [](const Path& folder) -> Result<void> {
    write_file(fs::path(folder) / "CSXS" / "manifest.xml", "new");
    write_file(fs::path(folder) / "index.html", "new page");
    return {};
  };
}

// Unpacks part of the package and then fails, as a broken archive does.
FillFolder fails_half_way() {
  return [](const Path& folder) -> Result<void> {
    write_file(fs::path(folder) / "CSXS" / "manifest.xml", "half");
    return std::unexpected(LauncherError::zip("invalid Zip archive: Could not find EOCD"));
  };
}

// Everything in the extensions folder that is not an extension: what an install may leave behind.
std::vector<std::string> staging_leftovers(const fs::path& extensions) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(extensions)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(STAGING_PREFIX)) found.push_back(name);
  }
  return found;
}

class Staging : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path extensions = temp.path() / "Adobe" / "CEP" / "extensions";
  fs::path target = extensions / "com.maker.panel";

  void install_old_version() {
    write_file(target / "CSXS" / "manifest.xml", "old");
    write_file(target / "js" / "main.js", "old script");
  }
  Result<void> replace(const FillFolder& fill) { return replace_extension_folder(extensions, target, fill); }
};

TEST_F(Staging, FirstInstallCreatesTheFoldersAndLeavesNoStagingBehind) {
  ASSERT_TRUE(replace(writes_new_version()));
  EXPECT_EQ(snapshot_folder(target), (testing::FolderSnapshot{{".", "folder"},
                                                              {"CSXS", "folder"},
                                                              {"CSXS/manifest.xml", "file: new"},
                                                              {"index.html", "file: new page"}}));
  EXPECT_TRUE(staging_leftovers(extensions).empty());
}

TEST_F(Staging, ReplacesWhateverStoodThereWithoutFollowingLinks) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& elsewhere)> prepare;
  };
  const Case cases[] = {
      {"folder",
       [](const fs::path& at, const fs::path&) {
         write_file(at / "CSXS" / "manifest.xml", "old");
         write_file(at / "stale.js", "only in the old version");
       }},
      {"file", [](const fs::path& at, const fs::path&) { write_file(at, "a file"); }},
      {"link to a folder", [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); }},
      {"dangling link", [](const fs::path& at, const fs::path&) { fs::create_symlink("/nonexistent/target", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    extensions = case_dir.path() / "extensions";
    target = extensions / "com.maker.panel";
    fs::path elsewhere = case_dir.path() / "elsewhere";
    write_file(elsewhere / "keep.txt", "not the launcher's");
    fs::create_directories(extensions);
    c.prepare(target, elsewhere);

    ASSERT_TRUE(replace(writes_new_version()));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(testing::read_file(target / "CSXS" / "manifest.xml"), "new");
    EXPECT_FALSE(fs::exists(target / "stale.js"));
    EXPECT_EQ(testing::read_file(elsewhere / "keep.txt"), "not the launcher's");
    EXPECT_TRUE(staging_leftovers(extensions).empty());
  }
}

TEST_F(Staging, AFailedUnpackingLeavesThePreviousVersionExactlyAsItWas) {
  install_old_version();
  const auto before = snapshot_folder(target);
  auto replaced = replace(fails_half_way());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().display(), "zip: invalid Zip archive: Could not find EOCD");
  EXPECT_EQ(snapshot_folder(target), before);
  EXPECT_TRUE(staging_leftovers(extensions).empty());
}

TEST_F(Staging, AFailedFirstInstallLeavesNothing) {
  ASSERT_FALSE(replace(fails_half_way()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_TRUE(staging_leftovers(extensions).empty());
}

TEST_F(Staging, WorksForANameAsLongAsTheSystemAllows) {
  target = extensions / std::string(NAME_MAX, 'x');
  install_old_version();
  ASSERT_TRUE(replace(writes_new_version()));
  EXPECT_EQ(testing::read_file(target / "CSXS" / "manifest.xml"), "new");
  EXPECT_TRUE(staging_leftovers(extensions).empty());
}

// An install clears before it stages, and each start clears through the same function.
TEST_F(Staging, ClearsOnlyWhatInstallsThatEndedLeftBehind) {
  for (bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "at a start" : "at an install");
    TempDir case_dir;
    extensions = case_dir.path() / "extensions";
    target = extensions / "com.maker.panel";
    install_old_version();
    testing::HalfInstall running(extensions, true);
    // Any folder name is a bundle identifier: the user's own folders of the staging form stay.
    const std::string users_dead_form =
        std::string(STAGING_PREFIX) + std::to_string(ended_process_id()) + "-00000000deadbeef";
    const std::string users_other = std::string(STAGING_PREFIX) + "notours";
    for (const auto& name : {users_dead_form, users_other}) {
      write_file(extensions / name / "content" / "CSXS" / "manifest.xml", "the user's");
    }
    // A real staging folder renamed by hand no longer counts as one.
    const std::string renamed = std::string(STAGING_PREFIX) + std::to_string(ended_process_id()) + "-0123456789abcdef";
    {
      testing::HalfInstall copied(extensions, false);
      fs::rename(extensions / copied.staging_name(), extensions / renamed);
    }
    // Another clearer is at work on this one.
    testing::HalfInstall held(extensions, false);
    UniqueFd hold(::open((extensions / held.staging_name()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(hold.get(), LOCK_EX | LOCK_NB), 0);
    // Last: each half install clears what the ones before it left.
    testing::HalfInstall ended(extensions, false);

    if (at_start) {
      auto cleared = clear_stale_staging(extensions);
      ASSERT_TRUE(cleared);
      ASSERT_EQ(cleared->size(), 1u);
      const StaleStaging& stale = cleared->front();
      EXPECT_EQ(stale.folder, (extensions / ended.staging_name()).string());
      EXPECT_EQ(stale.extension_folder, "");
      EXPECT_TRUE(stale.put_back);
      EXPECT_TRUE(stale.removed && *stale.removed);
      EXPECT_EQ(testing::read_file(target / "CSXS" / "manifest.xml"), "old");
    } else {
      ASSERT_TRUE(replace(writes_new_version()));
    }
    auto left = staging_leftovers(extensions);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{running.staging_name(), users_dead_form, users_other, renamed,
                                      held.staging_name()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(testing::read_file(extensions / users_dead_form / "content" / "CSXS" / "manifest.xml"), "the user's");
  }
  // Where nothing was ever staged there is nothing to clear, and nothing to say.
  auto nothing = clear_stale_staging((temp.path() / "absent").string());
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

// Ended between moving the previous version aside and moving the new one in, an install leaves the
// extension's folder missing and its only copy in the staging folder.
TEST_F(Staging, AStartPutsBackAPreviousVersionStrandedBetweenTheTwoRenames) {
  using testing::FolderSnapshot;
  const FolderSnapshot old_version{{".", "folder"}, {"CSXS", "folder"}, {"CSXS/manifest.xml", "file: old"}};
  const FolderSnapshot new_version{{".", "folder"}, {"CSXS", "folder"}, {"CSXS/manifest.xml", "file: new"}};
  auto nothing = [](const fs::path&) {};
  auto new_version_moved_in = [](const fs::path& at) { write_file(at / "CSXS" / "manifest.xml", "new"); };
  auto link_appeared = [](const fs::path& at) { fs::create_symlink("/nonexistent/target", at); };
  const std::string names_the_panel = "extension folder com.maker.panel\n";
  struct Case {
    const char* name;
    std::string marker_rest;
    std::function<void(const fs::path&)> in_place_before;
    FolderSnapshot in_place_after;
    bool put_back;
    bool staging_kept;
  };
  const Case cases[] = {
      {"stranded", names_the_panel, nothing, old_version, true, false},
      {"the new version moved in", names_the_panel, new_version_moved_in, new_version, false, false},
      {"a link appeared meanwhile", names_the_panel, link_appeared, {{".", "link -> /nonexistent/target"}}, false, false},
      {"a marker of an earlier version", "", new_version_moved_in, new_version, false, false},
      // A name that is not one entry of the extensions folder makes the marker no marker.
      {"parent", "extension folder ../x\n", nothing, {}, false, true},
      {"below", "extension folder a/b\n", nothing, {}, false, true},
      {"empty", "extension folder \n", nothing, {}, false, true},
      {"no line end", "extension folder com.maker.panel", nothing, {}, false, true},
      {"too long", "extension folder " + std::string(NAME_MAX + 1, 'x') + "\n", nothing, {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    extensions = case_dir.path() / "extensions";
    target = extensions / "com.maker.panel";
    fs::create_directories(extensions / "a");
    c.in_place_before(target);
    const std::string staging = testing::strand_previous_version(extensions, ended_process_id(), c.marker_rest);
    const auto staged = snapshot_folder(extensions / staging);

    auto cleared = clear_stale_staging(extensions);
    ASSERT_TRUE(cleared);
    if (c.staging_kept) {
      EXPECT_TRUE(cleared->empty());
      EXPECT_EQ(snapshot_folder(extensions / staging), staged);
    } else {
      ASSERT_EQ(cleared->size(), 1u);
      const StaleStaging& stale = cleared->front();
      EXPECT_EQ(stale.extension_folder, c.put_back ? target.string() : "");
      EXPECT_TRUE(stale.put_back);
      EXPECT_TRUE(stale.removed && *stale.removed);
      EXPECT_TRUE(staging_leftovers(extensions).empty());
    }
    EXPECT_EQ(snapshot_folder(target), c.in_place_after);
    EXPECT_FALSE(fs::exists(case_dir.path() / "x"));
    EXPECT_TRUE(fs::is_empty(extensions / "a"));
  }
}

TEST_F(Staging, AnUnwritableExtensionsFolderFailsWithTheSystemError) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes any folder; the install tests cover this as another user";
  fs::create_directories(extensions);
  install_old_version();
  const auto before = snapshot_folder(target);
  fs::permissions(extensions, fs::perms::owner_read | fs::perms::owner_exec);
  auto replaced = replace(writes_new_version());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().display(), "io: Permission denied (os error 13)");
  EXPECT_EQ(snapshot_folder(target), before);
}

// The two-step swap used where an atomic exchange is not available.
TEST_F(Staging, RenamesMoveTheOldAsideAndPutItBackWhenTheNewCannotMoveIn) {
  install_old_version();
  const auto before = snapshot_folder(target);
  const fs::path staging = extensions / (std::string(STAGING_PREFIX) + "0-test");
  write_file(staging / "content" / "CSXS" / "manifest.xml", "new");

  bool stranded = false;
  auto missing = move_in_by_renames(staging, (staging / "absent").string(), target, stranded);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(stranded);
  EXPECT_EQ(snapshot_folder(target), before);

  ASSERT_TRUE(move_in_by_renames(staging, (staging / "content").string(), target, stranded));
  EXPECT_EQ(testing::read_file(target / "CSXS" / "manifest.xml"), "new");
  EXPECT_EQ(snapshot_folder(staging / "previous"), before);
}

}  // namespace
}  // namespace zerkavo
