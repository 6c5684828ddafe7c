#pragma once
// The one ZIP reader: what finds the end record also reads the central directory, once, and every
// entry's name, flags, method, sizes, CRC-32 and local header position come from that one reading.
// Each entry's data is read over its compressed span, which must end by the next local header and
// the directory, and, when DEFLATE, decoded with zlib, so every entry streams through 8 KiB buffers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error/launcher_error.hpp"
#include "paths/unique_fd.hpp"

namespace zerkavo {

// A failure of the reader itself, in one of its four kinds.
struct ZipError {
  enum class Kind { Io, Invalid, Unsupported, WrongPassword };
  Kind kind;
  std::string detail;

  // "i/o error: …", "invalid Zip archive: …", "unsupported Zip archive: …",
  // "The password provided is incorrect"
  std::string text() const;
};

inline constexpr std::uint16_t ZIP_STORED = 0;
inline constexpr std::uint16_t ZIP_DEFLATED = 8;

struct ZipEntry {
  std::string name;  // decoded: UTF-8 under the language-encoding flag, code page 437 otherwise
  bool encrypted = false;  // general-purpose bit 0
  bool has_aes = false;    // carries a WinZip AES extra field
  std::uint16_t method = 0;  // for AES entries, the method inside the AES field
  std::uint64_t compressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t local_header_offset = 0;
};

// Streams one entry's uncompressed bytes and checks them against the recorded CRC-32.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Up to out.size() bytes; 0 at the end of the data. The read that reaches the end compares
  // the CRC-32 ("Invalid checksum"); undecodable DEFLATE data gives "corrupt deflate stream".
  std::expected<std::size_t, IoError> read(std::span<char> out);

 private:
  friend class ZipArchive;
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Takes over the open package file. Reads the end record and the central directory it names.
  static std::expected<ZipArchive, ZipError> open(UniqueFd file);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::size_t size() const { return entries_.size(); }
  const ZipEntry& entry(std::size_t index) const { return entries_[index]; }

  // Checks the entry's local header, refuses an entry whose header and data run into another entry's
  // local header or the central directory, and positions a reader at its data. The reader shares the
  // archive's open file, so it stays usable when the archive is moved or gone.
  // It decodes stored and DEFLATE data; callers refuse other methods before reading.
  std::expected<ZipEntryReader, ZipError> open_entry(std::size_t index) const;

 private:
  ZipArchive(UniqueFd file, std::vector<ZipEntry> entries, std::vector<std::uint64_t> ends);
  std::shared_ptr<const UniqueFd> file_;  // shared with the entries' readers
  std::vector<ZipEntry> entries_;
  std::vector<std::uint64_t> ends_;  // per entry: where its header and data must end at the latest
};

}  // namespace zerkavo
