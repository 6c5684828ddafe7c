// Unpacking real archives: ones made by Info-ZIP's zip, and damaged or unusual ones written byte by byte.
#include "install/extract.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::ZipEntrySpec;

// Each test gets a fresh temporary folder holding package.zxp, the out folder that extraction
// writes into, and a source folder for zip to read. SetUp creates out, so every extraction starts
// from an existing, empty destination.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(out()); }
  fs::path package() const { return dir_.path() / "package.zxp"; }
  fs::path out() const { return dir_.path() / "out"; }
  fs::path source() const { return dir_.path() / "source"; }

  // Writes the archive bytes to package.zxp and unpacks them into out, so tests pass archives as
  // strings and still exercise reading from a file.
  Result<void> extract(const std::string& archive) {
    testing::write_file(package(), archive);
    return extract_zxp(package().string(), out().string());
  }
  // Either "success" or the error's display text, so passing and failing cases compare with the
  // same EXPECT_EQ.
  std::string error_of(const std::string& archive) {
    auto result = extract(archive);
    return result ? "success" : result.error().display();
  }
  // Runs Info-ZIP's zip in the source folder over `arguments`.
  std::string zip_source(std::vector<std::string> arguments) {
    // The shell gets the source folder as $0, and the package path plus the arguments as "$@". It
    // changes into the source folder first so the names zip records are relative to it, and exec
    // replaces the shell with zip.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec zip -q \"$@\"", source().string()};
    argv.push_back(package().string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testing::ProcessSpec spec;
    spec.argv = argv;
    auto result = testing::run_process(spec);
    // EXPECT rather than ASSERT, because this helper returns a value; a failing zip is reported
    // and the test goes on with whatever package exists.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Later calls add to the same package file, so one package can hold entries zipped with
    // different options.
    return testing::read_file(package());
  }
  // Every path below the output folder, relative, folders marked with a trailing "/".
  std::set<std::string> tree() const {
    std::set<std::string> paths;
    // recursive_directory_iterator does not enter symlinked folders by default, and is_directory
    // follows links, so the symlink check keeps a link to a folder from being listed as a folder.
    for (const auto& item : fs::recursive_directory_iterator(out())) {
      std::string relative = fs::relative(item.path(), out()).string();
      paths.insert(item.is_directory() && !item.is_symlink() ? relative + "/" : relative);
    }
    return paths;
  }

  testing::TempDir dir_;
};

std::string pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // A linear congruential step; the same seed gives the same data, so an expected value can be
    // rebuilt with another call.
    seed = seed * 1103515245u + 12345u;
    // Every seventh byte takes bits from the generator and the rest cycle through 23 letters,
    // giving data that DEFLATE compresses somewhat but not to nothing.
    data[i] = static_cast<char>(i % 7 == 0 ? (seed >> 16) : 'a' + (i % 23));
  }
  return data;
}

// -r recurses into CSXS and a with the default compression; -0 adds stored.txt uncompressed to the
// same package.
TEST_F(Extract, UnpacksAnInfoZipPackage) {
  const std::string manifest = R"(<ExtensionManifest ExtensionBundleVersion="1.2.0"/>)";
  const std::string binary = pattern(300'000, 7);  // many 8 KiB chunks
  testing::write_file(source() / "CSXS" / "manifest.xml", manifest);
  testing::write_file(source() / "a" / "b" / "c.bin", binary);
  testing::write_file(source() / "stored.txt", "plain");
  zip_source({"-r", "CSXS", "a"});
  zip_source({"-0", "stored.txt"});

  // The package zip wrote is read back and handed to extract, which writes the same bytes to it
  // again before unpacking.
  ASSERT_TRUE(extract(testing::read_file(package())));
  EXPECT_EQ(tree(), (std::set<std::string>{"CSXS/", "CSXS/manifest.xml", "a/", "a/b/", "a/b/c.bin", "stored.txt"}));
  EXPECT_EQ(testing::read_file(out() / "CSXS" / "manifest.xml"), manifest);
  EXPECT_EQ(testing::read_file(out() / "a" / "b" / "c.bin"), binary);
  EXPECT_EQ(testing::read_file(out() / "stored.txt"), "plain");
}

TEST_F(Extract, LoneFileEntryCreatesItsFolders) {
  // The archive names only the file, with method 8 (DEFLATE); both parent folders are created for
  // it.
  ASSERT_TRUE(extract(build_zip({ZipEntrySpec("a/b/c.txt", "c", 8)})));
  EXPECT_EQ(tree(), (std::set<std::string>{"a/", "a/b/", "a/b/c.txt"}));
}

TEST_F(Extract, NamesLeavingTheFolderAreSkippedAndBackslashIsOrdinary) {
  // Names that would land outside out are skipped while the rest extract: parent steps past the
  // top, absolute names, and a name holding a NUL. a/../b.txt stays inside and lands as b.txt, and
  // c/./d//e.txt drops its "." and empty parts.
  ASSERT_TRUE(extract(build_zip({
      ZipEntrySpec("../evil.txt", "x"),
      ZipEntrySpec("/etc/x", "x"),
      ZipEntrySpec("a/../../x", "x"),
      ZipEntrySpec("./../x", "x"),
      ZipEntrySpec(std::string("nul\0.txt", 8), "x"),
      ZipEntrySpec("a/../b.txt", "b"),
      ZipEntrySpec("dir\\", ""),
      ZipEntrySpec("dir\\file.txt", "f"),
      ZipEntrySpec("c/./d//e.txt", "e"),
  })));
  EXPECT_EQ(tree(), (std::set<std::string>{"a/", "b.txt", "dir\\/", "dir\\file.txt", "c/", "c/d/", "c/d/e.txt"}));
  EXPECT_EQ(testing::read_file(out() / "b.txt"), "b");
  // The temporary folder, the parent of out, gains neither file.
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(Extract, AllSkippedOrNoEntriesLeavesTheFolderEmpty) {
  // The only entries are skipped, one a parent step and one an absolute folder, and extraction
  // still succeeds with nothing written; so does an archive with no entries.
  ASSERT_TRUE(extract(build_zip({ZipEntrySpec("../a", "x"), ZipEntrySpec("/b/", "")})));
  EXPECT_TRUE(tree().empty());
  ASSERT_TRUE(extract(build_zip({})));
  EXPECT_TRUE(tree().empty());
}

TEST_F(Extract, LaterEntryOfTheSamePathReplacesTheEarlier) {
  // ./x.txt normalizes to x.txt. The second entry's 6 bytes replace the first's 13, and no tail of
  // the longer text remains.
  ASSERT_TRUE(extract(build_zip({ZipEntrySpec("x.txt", "first, longer"), ZipEntrySpec("./x.txt", "second")})));
  EXPECT_EQ(testing::read_file(out() / "x.txt"), "second");
}

TEST_F(Extract, FileBelowAnEarlierFileFailsWithTheSystemError) {
  // x is a file, so making it a folder for x/y fails with EEXIST, number 17; the error carries the
  // system's text and number.
  EXPECT_EQ(error_of(build_zip({ZipEntrySpec("x", "file"), ZipEntrySpec("x/y", "below")})),
            "io: File exists (os error 17)");
  // The entry written before the failure stays.
  EXPECT_EQ(testing::read_file(out() / "x"), "file");
}

TEST_F(Extract, LinksAndPermissionBitsAreNeverApplied) {
  testing::write_file(source() / "tool.sh", "#!/bin/sh\n");
  // Executable bits, and a symlink named link pointing at tool.sh; -y makes zip store the link as
  // a link rather than as the file it points to.
  fs::permissions(source() / "tool.sh", fs::perms(0755));
  fs::create_symlink("tool.sh", source() / "link");
  zip_source({"-y", "tool.sh", "link"});

  // A known umask makes the expected mode 0644 predictable, and it is restored before any ASSERT
  // can leave the test early.
  mode_t saved = ::umask(022);
  auto result = extract(testing::read_file(package()));
  ::umask(saved);
  ASSERT_TRUE(result) << result.error().display();
  // The link comes out as a regular file whose contents are its target text.
  EXPECT_FALSE(fs::is_symlink(out() / "link"));
  EXPECT_EQ(testing::read_file(out() / "link"), "tool.sh");
  struct stat status {};
  ASSERT_EQ(::stat((out() / "tool.sh").c_str(), &status), 0);
  // The 0755 in the archive is not applied: the file gets the default mode under the umask,
  // without execute bits.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A name without the 0x800 flag is read as code page 437 and converted to UTF-8; with the flag it
// is taken as UTF-8. A Unicode path field in the central record replaces the name when the name it
// records matches the raw one.
TEST_F(Extract, NamesFollowTheLanguageEncodingFlagAndTheUnicodePathField) {
  struct Case {
    std::string raw;
    std::uint16_t flags;
    std::string extra;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"caf\x82.txt", 0, "", "caf\xC3\xA9.txt"},                 // code page 437
      {"caf\xC3\xA9.txt", 0x800, "", "caf\xC3\xA9.txt"},         // UTF-8 under the flag
      {"caf\xC3\xA9.txt", 0, "", "caf\xE2\x94\x9C\xE2\x8C\x90.txt"},  // the same bytes read as 437
      {"caf\xC3\xA9.txt", 0, testing::unicode_path_field("caf\xC3\xA9.txt", "caf\xC3\xA9.txt"), "caf\xC3\xA9.txt"},
      {"old.txt", 0, testing::unicode_path_field("old.txt", "new.txt"), "new.txt"},
      {"a\x01\x82.txt", 0, "", "a\x01\xC3\xA9.txt"},  // bytes below 0x80 stay as they are
  };
  for (const auto& c : cases) {
    // Each case starts from an empty out folder, so the tree holds only that case's one file.
    fs::remove_all(out());
    fs::create_directory(out());
    ASSERT_TRUE(extract(build_zip({ZipEntrySpec(c.raw, "x").with_flags(c.flags).with_central_extra(c.extra)})));
    EXPECT_EQ(tree(), std::set<std::string>{c.expected}) << c.expected;
  }
}

// Builds an archive, lets a case damage or rearrange it, and records the answer and what is written.
struct ArchiveCase {
  std::string what;
  // Built inside the loop when its case runs, so each archive exists only while it is checked.
  std::function<std::string()> archive;
  std::string answer;
  std::set<std::string> written;
  std::map<std::string, std::string> contents{};  // of some written files
};

// For each archive, checks the answer, the tree left behind and selected contents. Putting
// good.txt first shows which entries are written before a failure, and that they stay.
TEST_F(Extract, ArchivesAnswerTheirTexts) {
  const std::string good = "good";
  auto with_good_first = [&](ZipEntrySpec second) { return build_zip({ZipEntrySpec("good.txt", good), second}); };
  const std::string html = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>\n";
  // The text that every overlapping or out-of-file span is expected to give.
  const std::string overlap = "zip: invalid Zip archive: Entry overlaps another entry or the central directory";
  // In the encryption cases the flag decides the answer. With bit 1 set, an unknown AES version or
  // strength, or method 99 without an AES field, asks for a password. Without the flag, an AES
  // field gives the incorrect-password text and method 99 alone is an unsupported method. The
  // encrypted ../secret is reported even though its name would be skipped.
  const std::vector<ArchiveCase> cases{
      {"html page", [&] { return html; }, "zip: invalid Zip archive: Could not find EOCD", {}},
      {"empty file", [] { return std::string(); }, "zip: invalid Zip archive: Could not find EOCD", {}},
      {"an end record whose directory does not open with a central record",
       [&] {
         std::string archive = build_zip({ZipEntrySpec("good.txt", good)});
         // The fourth byte of the central record's signature is changed, so the place the end
         // record points at holds no central record.
         archive[testing::central_record_offset(archive, 0) + 3] = '\x03';
         return archive;
       },
       "zip: invalid Zip archive: Central directory not found where the end record places it", {}},
      {"a damaged central record after a good one",
       [&] {
         std::string archive = with_good_first(ZipEntrySpec("second.txt", "s"));
         // The same damage to the second record. The first record reads fine, yet nothing is
         // written, so the directory is checked before any entry is written.
         archive[testing::central_record_offset(archive, 1) + 3] = '\x03';
         return archive;
       },
       "zip: invalid Zip archive: Invalid central directory file header", {}},
      {"a second directory in the archive comment",
       [] {
         // Of the same size and CRC-32, so only reading names and data from one directory tells them apart.
         std::string archive = build_zip({ZipEntrySpec("CSXS/manifest.xml", "plumless")});
         // The comment holds a complete second archive whose offsets start at the first one's
         // size, where the comment's bytes begin. Only other.xml with its own data is expected, so
         // names and data both come from the comment's directory.
         return testing::with_comment(archive, build_zip({ZipEntrySpec("CSXS/other.xml", "buckeroo")},
                                                         static_cast<std::uint32_t>(archive.size())));
       },
       "success", {"CSXS/", "CSXS/other.xml"}, {{"CSXS/other.xml", "buckeroo"}}},
      {"a directory larger than the reader's buffer, with records and comments across its edges",
       [] {
         // 3000 entries. f1, f1001 and f2001 carry an extra field of 0xffff bytes in all, 4 of
         // them its header, and a 0xffff-byte comment: the most their 16-bit lengths allow,
         // pushing records across the buffer's edges.
         std::vector<ZipEntrySpec> entries;
         for (int i = 0; i < 3'000; ++i) {
           ZipEntrySpec entry("f" + std::to_string(i), std::to_string(i));
           if (i % 1'000 == 1) {
             entry.with_central_extra(testing::zip_extra_field(0xcafe, std::string(0xffff - 4, 'x')))
                 .with_central_comment(std::string(0xffff, 'c'));
           }
           entries.push_back(entry);
         }
         return build_zip(entries);
       },
       "success",
       [] {
         // Every one of the 3000 names is expected, so no record is lost at a buffer edge.
         std::set<std::string> names;
         for (int i = 0; i < 3'000; ++i) names.insert("f" + std::to_string(i));
         return names;
       }(),
       {{"f1", "1"}, {"f1002", "1002"}, {"f2999", "2999"}}},
      {"a stub before the archive that its offsets do not count",
       [] {
         // 1031 bytes of '#' ahead of an archive built from offset 0; the expected success shows
         // the reader accounts for the shifted offsets.
         return std::string(1'031, '#') +
                build_zip({ZipEntrySpec("CSXS/manifest.xml", "m"), ZipEntrySpec("index.html", pattern(20'000, 5), 8)});
       },
       "success", {"CSXS/", "CSXS/manifest.xml", "index.html"}, {{"index.html", pattern(20'000, 5)}}},
      {"a Zip64 local header offset that wraps to the file's start once the stub's length is added",
       [] {
         // The stub holds a local header of two.txt, which a wrapped offset would find.
         const std::string two = "from the stub";
         std::string stub = build_zip({ZipEntrySpec("two.txt", two)});
         // Cut at its central directory, the stub keeps only two.txt's local header and data, and
         // is then padded to 100 bytes.
         stub.resize(testing::central_record_offset(stub, 0));
         stub.resize(100, '#');
         const std::string wrapping(std::string("\x9c\xff\xff\xff\xff\xff\xff\xff", 8));  // 2^64 - 100
         // The extra field with ID 1 is the Zip64 field; it carries the 64-bit local header
         // offset.
         std::string archive = build_zip({ZipEntrySpec("one.txt", "one"),
                                          ZipEntrySpec("two.txt", two).with_central_extra(testing::zip_extra_field(1, wrapping))});
         // Offset 42 of a central record is its 4-byte local header offset, and 0xffffffff there
         // sends the reader to the Zip64 value. The expected answer is an out-of-range error with
         // nothing written, not even one.txt.
         testing::put_le(archive, testing::central_record_offset(archive, 1) + 42, 0xffffffff, 4);
         return stub + archive;
       },
       "zip: invalid Zip archive: Local file header offset out of range", {}},
      {"encrypted entry with a skipped name",
       [&] { return with_good_first(ZipEntrySpec("../secret", "s").with_flags(1)); },
       "zip: unsupported Zip archive: Password required to decrypt file",
       {"good.txt"}},
      {"bzip2 entry", [&] { return with_good_first(ZipEntrySpec("b.bz2", "BZh9", 12)); },
       "zip: unsupported Zip archive: Compression method not supported", {"good.txt"}},
      {"AES data without the encrypted flag",
       [&] { return with_good_first(ZipEntrySpec("aes.txt", "a").with_central_extra(testing::aes_field(2, 3, 0))); },
       "zip: The password provided is incorrect", {"good.txt"}},
      {"encrypted entry whose AES field has an unknown version",
       [&] { return with_good_first(ZipEntrySpec("v3.txt", "a", 99).with_flags(1).with_central_extra(testing::aes_field(3, 3, 8))); },
       "zip: unsupported Zip archive: Password required to decrypt file", {"good.txt"}},
      {"encrypted entry whose AES field has an unknown strength",
       [&] { return with_good_first(ZipEntrySpec("s7.txt", "a", 99).with_flags(1).with_central_extra(testing::aes_field(2, 7, 8))); },
       "zip: unsupported Zip archive: Password required to decrypt file", {"good.txt"}},
      {"encrypted method 99 entry without an AES field",
       [&] { return with_good_first(ZipEntrySpec("e99.txt", "a", 99).with_flags(1)); },
       "zip: unsupported Zip archive: Password required to decrypt file", {"good.txt"}},
      {"method 99 without an AES field",
       [&] { return with_good_first(ZipEntrySpec("m99.txt", "a", 99)); },
       "zip: unsupported Zip archive: Compression method not supported", {"good.txt"}},
      {"AES field of an unknown version without the encrypted flag",
       [&] { return with_good_first(ZipEntrySpec("v3.txt", "a", 99).with_central_extra(testing::aes_field(3, 3, 8))); },
       "zip: The password provided is incorrect", {"good.txt"}},
      {"damaged stored byte",
       [&] {
         std::string archive = with_good_first(ZipEntrySpec("stored.txt", "0123456789"));
         // Byte 3 of stored.txt's data becomes 'X'. The file is written and then the checksum
         // fails, so it stays in the tree.
         archive[testing::entry_data_offset(archive, 1) + 3] = 'X';
         return archive;
       },
       "io: Invalid checksum", {"good.txt", "stored.txt"}},
      {"damaged DEFLATE data",
       [&] {
         // 50000 bytes of pattern, deflated, after good.txt; the expectation lists d.txt, so its
         // file is created before the corrupt stream is found.
         std::string archive = with_good_first(ZipEntrySpec("d.txt", pattern(50'000, 3), 8));
         archive[testing::entry_data_offset(archive, 1)] = '\xff';  // reserved block type
         return archive;
       },
       "io: corrupt deflate stream", {"good.txt", "d.txt"}},
      {"wrong local header signature",
       [&] {
         std::string archive = with_good_first(ZipEntrySpec("dir/", ""));
         // The second local header's signature byte is damaged. The entry is a folder and dir/ is
         // not created, so even a folder's local header is checked.
         archive[testing::local_header_offset(archive, 1) + 3] = '\x05';
         return archive;
       },
       "zip: invalid Zip archive: Invalid local file header", {"good.txt"}},
      {"local header cut short",
       [&] {
         // Offset 42 holds the local header offset; pointing it 10 bytes before the end leaves too
         // few bytes for the fixed-size header.
         std::string archive = with_good_first(ZipEntrySpec("late.txt", "l"));
         // Point the second entry's local header at the last bytes of the file.
         testing::put_le(archive, testing::central_record_offset(archive, 1) + 42,
                         static_cast<std::uint32_t>(archive.size() - 10), 4);
         return archive;
       },
       "zip: i/o error: failed to fill whole buffer", {"good.txt"}},
      {"local name length pointing past the end of the file",
       [&] {
         std::string archive = with_good_first(ZipEntrySpec("late.txt", "l"));
         // Offset 26 of a local header is its 2-byte name length; 0xfff0 runs the name past the
         // end of the file.
         testing::put_le(archive, testing::local_header_offset(archive, 1) + 26, 0xfff0, 2);
         return archive;
       },
       overlap, {"good.txt"}},
      {"stored size running past the end of the file",
       [&] { return with_good_first(ZipEntrySpec("long.txt", "l").with_sizes(100'000, 100'000)); },
       overlap, {"good.txt"}},
      {"stored size reaching into the next entry",
       [&] {
         // first.txt's data is 5 bytes but its recorded compressed size is 8, so its span reaches
         // 3 bytes into second.txt's local header. Nothing at all is written, not even first.txt.
         return build_zip({ZipEntrySpec("first.txt", "first").with_sizes(8, std::nullopt), ZipEntrySpec("second.txt", "s")});
       },
       overlap, {}},
      {"three central records naming one DEFLATE kernel",
       [] {
         // Each entry is 1 MiB of zeros, compressed.
         const std::string zeros(1 << 20, '\0');
         std::string archive = build_zip(
             {ZipEntrySpec("a.bin", zeros, 8), ZipEntrySpec("b.bin", zeros, 8), ZipEntrySpec("c.bin", zeros, 8)});
         // Entries b and c get a's local header offset, so all three name the same compressed
         // data; the overlap is refused before any of them is written.
         const auto kernel = static_cast<std::uint32_t>(testing::local_header_offset(archive, 0));
         for (std::size_t i : {1, 2}) {
           testing::put_le(archive, testing::central_record_offset(archive, i) + 42, kernel, 4);
         }
         return archive;
       },
       overlap, {}},
      {"a stored entry whose data holds the next entry's local header and data",
       [] {
         // outer.bin has no data, so its data starts where inner.txt's local header begins.
         std::string archive = build_zip({ZipEntrySpec("outer.bin", ""), ZipEntrySpec("inner.txt", "inner")});
         // outer.bin's span runs up to the directory, with the CRC-32 of the bytes it covers.
         const std::size_t data = testing::entry_data_offset(archive, 0);
         const std::size_t record = testing::central_record_offset(archive, 0);
         const std::string covered = archive.substr(data, record - data);
         // Offsets 16, 20 and 24 are the CRC-32, the compressed size and the uncompressed size.
         // With all three matching the covered bytes, only the overlap check can refuse outer.bin.
         testing::put_le(archive, record + 16, testing::crc32_of(covered), 4);
         testing::put_le(archive, record + 20, static_cast<std::uint32_t>(covered.size()), 4);
         testing::put_le(archive, record + 24, static_cast<std::uint32_t>(covered.size()), 4);
         return archive;
       },
       overlap, {}},
      {"DEFLATE data followed by a data descriptor",
       [] {
         const std::string text = pattern(30'000, 13);
         std::string descriptor("PK\x07\x08", 4);
         descriptor.resize(16, '\0');  // its CRC-32 and sizes are not read
         // Bit 3 (0x8) announces a descriptor after the data. The DEFLATE stream's own end marks
         // where the data stops, and next.txt still extracts after the 16-byte descriptor.
         return build_zip({ZipEntrySpec("d.txt", text, 8).with_flags(0x8).with_after_data(descriptor),
                           ZipEntrySpec("next.txt", "n")});
       },
       "success", {"d.txt", "next.txt"}, {{"d.txt", pattern(30'000, 13)}, {"next.txt", "n"}}},
      {"Unicode path field of another name",
       [&] {
         // The field records "other" rather than raw.txt, so its CRC does not match the raw name;
         // the whole extraction fails before good.txt is written.
         return with_good_first(
             ZipEntrySpec("raw.txt", "r").with_central_extra(testing::unicode_path_field("other", "u.txt")));
       },
       "zip: invalid Zip archive: CRC32 checksum failed on Unicode extra field", {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    fs::create_directory(out());
    // Each case starts from an empty out; EXPECT keeps later cases running, and c.what names the
    // failing one.
    EXPECT_EQ(error_of(c.archive()), c.answer) << c.what;
    EXPECT_EQ(tree(), c.written) << c.what;
    for (const auto& [path, contents] : c.contents) EXPECT_EQ(testing::read_file(out() / path), contents) << c.what;
  }
}

// Every decoy end record in the comment claims a directory spanning the whole file; taking each at
// its word would read the file once per decoy, minutes for this package.
TEST_F(Extract, DecoyEndRecordsArePassedOverWithoutReadingWhatTheyClaim) {
  // build_zip's second argument shifts every offset it writes by that amount.
  const std::uint32_t leading = 200'000'000;  // a hole before the archive, counted by its offsets
  const std::string archive = build_zip({ZipEntrySpec("CSXS/manifest.xml", "m")}, leading);
  const std::size_t decoys = 2'900;
  // 22 bytes: the signature, then counts, sizes and offset, all zero except the three set below.
  std::string decoy("PK\x05\x06", 4);
  decoy.resize(22, '\0');
  // Entries on this disk and entries in total, both 1.
  testing::put_le(decoy, 8, 1, 2);
  testing::put_le(decoy, 10, 1, 2);
  // The directory size equals the whole file's length and its offset is left 0, so each decoy
  // claims everything from the first byte on. 2900 decoys of 22 bytes make 63800 bytes, within the
  // 65535 a comment length can hold.
  testing::put_le(decoy, 12, static_cast<std::uint32_t>(leading + archive.size() + decoys * decoy.size()), 4);
  std::string comment;
  for (std::size_t i = 0; i < decoys; ++i) comment += decoy;
  {
    // seekp past the end before the first write leaves 200000000 zero bytes ahead of the archive,
    // so the file's offsets match what build_zip counted.
    std::ofstream file(package(), std::ios::binary);
    file.seekp(leading);
    const std::string bytes = testing::with_comment(archive, comment);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
  }

  const auto start = std::chrono::steady_clock::now();
  auto result = extract_zxp(package().string(), out().string());
  // Checked before the result, so a slow success still fails the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(result) << result.error().display();
  // The real end record, the one before the comment, is the one used.
  EXPECT_EQ(tree(), (std::set<std::string>{"CSXS/", "CSXS/manifest.xml"}));
}

// Stored data is the compressed span, DEFLATE data ends with its stream; the CRC-32 decides.
TEST_F(Extract, RecordedUncompressedSizesAreNotCompared) {
  const std::string text = pattern(30'000, 11);
  // with_sizes(nullopt, n) changes only the recorded uncompressed size: 10, 1000000 and 0 for
  // stored copies of 30000 bytes, and 7 for a deflated one.
  ASSERT_TRUE(extract(build_zip({
      ZipEntrySpec("stored-small.txt", text).with_sizes(std::nullopt, 10),
      ZipEntrySpec("stored-large.txt", text).with_sizes(std::nullopt, 1'000'000),
      ZipEntrySpec("stored-zero.txt", text).with_sizes(std::nullopt, 0),
      ZipEntrySpec("deflated.txt", text, 8).with_sizes(std::nullopt, 7),
      // The stream ends before the end of its span.
      ZipEntrySpec("deflated-long-span.txt", text, 8)
          .with_sizes(100'000, std::nullopt)
          .with_after_data(std::string(100'000, '\0')),
  })));
  // All five files hold the full 30000 bytes. For the long span, the zero bytes after the stream's
  // end inside its 100000-byte span are not taken as data.
  for (const char* name : {"stored-small.txt", "stored-large.txt", "stored-zero.txt", "deflated.txt", "deflated-long-span.txt"}) {
    EXPECT_EQ(testing::read_file(out() / name), text) << name;
  }
}

TEST_F(Extract, DamagedStoredEntryIsWrittenWholeBeforeTheChecksumFails) {
  std::string archive = build_zip({ZipEntrySpec("s.bin", pattern(40'000, 9))});
  // One bit is flipped 1000 bytes before the end of 40000 stored bytes.
  std::size_t at = testing::entry_data_offset(archive, 0) + 39'000;
  archive[at] = static_cast<char>(archive[at] ^ 1);
  EXPECT_EQ(error_of(archive), "io: Invalid checksum");
  // The file holds all 40000 bytes as stored, flipped bit included, so the data is written out
  // before the CRC-32 is compared.
  EXPECT_EQ(testing::read_file(out() / "s.bin"), archive.substr(testing::entry_data_offset(archive, 0), 40'000));
}

TEST_F(Extract, MissingPackageIsTheSystemError) {
  // ENOENT, number 2, with the system's text.
  EXPECT_EQ(extract_zxp((dir_.path() / "absent.zxp").string(), out().string()).error().display(),
            "io: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zerkavo
