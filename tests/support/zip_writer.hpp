#pragma once
// Writes small ZIP archives byte by byte, so tests can build the damaged and unusual packages
// that an ordinary archiver refuses to make.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zerkavo::testing {

struct ZipEntrySpec {
  ZipEntrySpec(std::string entry_name, std::string contents, std::uint16_t compression = 0)
      : name(std::move(entry_name)), data(std::move(contents)), method(compression) {}
  ZipEntrySpec& with_flags(std::uint16_t value) { flags = value; return *this; }
  ZipEntrySpec& with_central_extra(std::string value) { central_extra = std::move(value); return *this; }
  ZipEntrySpec& with_central_comment(std::string value) { central_comment = std::move(value); return *this; }
  ZipEntrySpec& with_after_data(std::string value) { after_data = std::move(value); return *this; }
  ZipEntrySpec& with_sizes(std::optional<std::uint32_t> compressed, std::optional<std::uint32_t> uncompressed) {
    compressed_size = compressed;
    uncompressed_size = uncompressed;
    return *this;
  }

  std::string name;  // raw name bytes
  std::string data;  // uncompressed contents
  std::uint16_t method = 0;   // 0 stored, 8 DEFLATE; any other value writes `data` as is
  std::uint16_t flags = 0;    // general-purpose flags (bit 0 encrypted, bit 11 UTF-8)
  std::uint32_t external_attributes = 0;
  std::uint16_t made_by = 0x031e;  // Unix, version 3.0
  std::string central_extra;       // raw extra-field bytes of the central record
  std::string central_comment;     // the entry's comment, in its central record
  std::string local_extra;
  std::string after_data;  // bytes between the data and the next local header, such as a data descriptor
  std::optional<std::uint32_t> crc32;  // recorded CRC-32; the real one when absent
  // Recorded sizes, in both headers; the real ones when absent.
  std::optional<std::uint32_t> compressed_size;
  std::optional<std::uint32_t> uncompressed_size;
};

// A complete archive holding the entries in order. Its offsets count from `base`, as for an
// archive that starts `base` bytes into its file.
std::string build_zip(const std::vector<ZipEntrySpec>& entries, std::uint32_t base = 0);

// An archive from build_zip with `comment` as its archive comment.
std::string with_comment(std::string archive, const std::string& comment);

// An extra field: id, length, bytes.
std::string zip_extra_field(std::uint16_t id, const std::string& payload);
// The WinZip AES field (0x9901): version, "AE", strength, and the method of the data inside.
std::string aes_field(std::uint16_t version, std::uint8_t strength, std::uint16_t method);
// The Info-ZIP Unicode path field (0x7075) for `utf8_name`, carrying the CRC-32 of `raw_name`.
std::string unicode_path_field(const std::string& raw_name, const std::string& utf8_name);

std::uint32_t crc32_of(const std::string& bytes);
// Position of the data of entry `index` (after its local header) in an archive from build_zip.
std::size_t entry_data_offset(const std::string& archive, std::size_t index);
std::size_t local_header_offset(const std::string& archive, std::size_t index);
std::size_t central_record_offset(const std::string& archive, std::size_t index);
// Overwrites `bytes` bytes at `at` with `value`, least significant first.
void put_le(std::string& archive, std::size_t at, std::uint32_t value, std::size_t bytes);

}  // namespace zerkavo::testing
