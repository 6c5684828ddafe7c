#include <string>

#include <gtest/gtest.h>

#include "digest/sha256.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(Sha256, FileDigestsMatchTheStandardVectors) {
  struct Case {
    std::string contents;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Larger than one read piece, so the digest spans several reads.
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  TempDir temp;
  for (const auto& c : cases) {
    write_file(temp.path() / "package.zxp", c.contents);
    auto digest = sha256_file_hex((temp.path() / "package.zxp").string());
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, c.digest);
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  Sha256 digest;
  for (std::string piece : {"a", "b", "c"}) digest.update(std::as_bytes(std::span(piece)));
  EXPECT_EQ(digest.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, AFileThatCannotBeReadGivesTheSystemError) {
  TempDir temp;
  auto missing = sha256_file_hex((temp.path() / "absent.zxp").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  auto folder = sha256_file_hex(temp.str());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace zerkavo
