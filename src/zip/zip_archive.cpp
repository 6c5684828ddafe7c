#include "zip/zip_archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>

#include <zlib.h>

namespace zerkavo {

namespace {

constexpr std::size_t BUFFER_SIZE = 8192;
constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t MAX_COMMENT = 0xffff;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::size_t CENTRAL_RECORD_SIZE = 46;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
// One central record's fixed part, name and extra field at their longest; its comment is passed over unread.
constexpr std::size_t DIRECTORY_BUFFER_SIZE = CENTRAL_RECORD_SIZE + 2 * 0xffff;
constexpr std::string_view END_SIGNATURE = "PK\x05\x06";
constexpr std::string_view ZIP64_LOCATOR_SIGNATURE = "PK\x06\x07";
constexpr std::string_view ZIP64_END_SIGNATURE = "PK\x06\x06";
constexpr std::string_view CENTRAL_SIGNATURE = "PK\x01\x02";
constexpr std::uint16_t ENCRYPTED_FLAG = 0x0001;
constexpr std::uint16_t LANGUAGE_ENCODING_FLAG = 0x0800;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::uint16_t UNICODE_PATH_FIELD = 0x7075;
constexpr std::uint16_t AES_FIELD = 0x9901;
constexpr std::uint16_t AES_METHOD = 99;
constexpr std::uint32_t ZIP64_MARK = 0xffffffff;

// Code page 437's upper half as UTF-8; its lower half is ASCII.
constexpr std::array<std::string_view, 128> CP437_UPPER{
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

ZipError zip_error(ZipError::Kind kind, std::string detail) { return ZipError{kind, std::move(detail)}; }
ZipError invalid(std::string detail) { return zip_error(ZipError::Kind::Invalid, std::move(detail)); }

ZipError short_read() { return zip_error(ZipError::Kind::Io, "failed to fill whole buffer"); }

// Records that do not fill the directory the end record names, or that run past it.
ZipError directory_mismatch() { return invalid("Central directory does not match its entry count"); }

// A real package never overlaps; entries that do let a small package write without bound.
ZipError overlapping_entries() { return invalid("Entry overlaps another entry or the central directory"); }

IoError invalid_checksum() { return IoError::with_message(IoError::Kind::InvalidData, "Invalid checksum"); }

std::uint16_t get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
std::uint32_t get32(std::string_view bytes, std::size_t at) {
  return get16(bytes, at) | (static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16);
}
std::uint64_t get64(std::string_view bytes, std::size_t at) {
  return get32(bytes, at) | (static_cast<std::uint64_t>(get32(bytes, at + 4)) << 32);
}

// a + b, or nothing when the sum would wrap: such an offset or end lies past any file.
std::optional<std::uint64_t> sum(std::uint64_t a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
  return a + b;
}

// Up to `length` bytes at `offset`; 0 at the end of the file and past any position a file can have.
std::expected<std::size_t, IoError> read_at(const UniqueFd& file, char* out, std::size_t length, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  return read_some_at(file, std::as_writable_bytes(std::span(out, length)), static_cast<off_t>(offset));
}

std::expected<void, ZipError> read_exact(const UniqueFd& file, char* out, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    auto n = read_at(file, out, length, offset);
    if (!n) return std::unexpected(zip_error(ZipError::Kind::Io, n.error().text()));
    if (*n == 0) return std::unexpected(short_read());
    out += *n;
    length -= *n;
    offset += *n;
  }
  return {};
}

std::expected<std::string, ZipError> read_span(const UniqueFd& file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  if (auto read = read_exact(file, bytes.data(), length, offset); !read) return std::unexpected(read.error());
  return bytes;
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::optional<std::string_view> find_extra_field(std::string_view extra, std::uint16_t id) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    std::uint16_t field = get16(extra, at);
    std::size_t length = get16(extra, at + 2);
    if (at + 4 + length > extra.size()) return std::nullopt;
    if (field == id) return extra.substr(at + 4, length);
    at += 4 + length;
  }
  return std::nullopt;
}

// The last bytes of the file, read once: every end record is looked for in them, and with them
// the Zip64 locator and end record of one that has the longest comment.
struct Tail {
  std::string bytes;
  std::uint64_t start = 0;  // file position of bytes[0]

  // The `length` bytes at file position `position`, when the tail holds all of them.
  std::optional<std::string_view> at(std::uint64_t position, std::size_t length) const {
    if (position < start || position - start > bytes.size() || length > bytes.size() - (position - start)) {
      return std::nullopt;
    }
    return std::string_view(bytes).substr(static_cast<std::size_t>(position - start), length);
  }
};

// Where an end record puts the central directory in this file.
struct DirectoryPlace {
  std::uint64_t start;  // file position of the first record
  std::uint64_t size;
  std::uint64_t count;
  // Added to every recorded offset: the length of a stub before the archive that its offsets do not count.
  std::uint64_t shift;
  bool multi_disk;
};

// The directory ends where the end record starts; whatever lies before the recorded offset is a stub.
std::optional<DirectoryPlace> classic_place(std::string_view record, std::uint64_t end_record) {
  const std::uint64_t size = get32(record, 12);
  const std::uint64_t offset = get32(record, 16);
  if (size > end_record || offset > end_record - size) return std::nullopt;
  const std::uint64_t start = end_record - size;
  return DirectoryPlace{start, size, get16(record, 10), start - offset, get16(record, 4) != 0 || get16(record, 6) != 0};
}

// Through the Zip64 locator right before the end record: the Zip64 end record ends at the locator,
// and the directory ends where that record starts.
std::optional<DirectoryPlace> zip64_place(const Tail& tail, std::uint64_t end_record) {
  if (end_record < ZIP64_LOCATOR_SIZE + ZIP64_END_RECORD_SIZE) return std::nullopt;
  const std::uint64_t locator_at = end_record - ZIP64_LOCATOR_SIZE;
  auto locator = tail.at(locator_at, ZIP64_LOCATOR_SIZE);
  if (!locator || !locator->starts_with(ZIP64_LOCATOR_SIGNATURE)) return std::nullopt;
  const std::uint64_t recorded = get64(*locator, 8);
  // Where the locator says, or, behind a stub its offsets do not count, right before the locator
  // (then without extensible data).
  for (std::uint64_t at : {recorded, locator_at - ZIP64_END_RECORD_SIZE}) {
    if (at < recorded || at > locator_at - ZIP64_END_RECORD_SIZE) continue;
    auto record = tail.at(at, ZIP64_END_RECORD_SIZE);
    if (!record || !record->starts_with(ZIP64_END_SIGNATURE) || get64(*record, 4) != locator_at - at - 12) continue;
    const std::uint64_t size = get64(*record, 40);
    if (size > recorded || get64(*record, 48) != recorded - size) continue;
    const bool multi_disk =
        get32(*locator, 4) != 0 || get32(*locator, 16) > 1 || get32(*record, 16) != 0 || get32(*record, 20) != 0;
    return DirectoryPlace{at - size, size, get64(*record, 32), at - recorded, multi_disk};
  }
  return std::nullopt;
}

// Whether the place can hold the directory: it opens with a central record, when it has any.
std::expected<bool, ZipError> opens_with_record(const UniqueFd& file, const Tail& tail, const DirectoryPlace& place) {
  if (place.count == 0) return true;
  if (place.size < CENTRAL_SIGNATURE.size()) return false;
  if (auto bytes = tail.at(place.start, CENTRAL_SIGNATURE.size())) return *bytes == CENTRAL_SIGNATURE;
  std::array<char, CENTRAL_SIGNATURE.size()> bytes{};
  if (auto read = read_exact(file, bytes.data(), bytes.size(), place.start); !read) return std::unexpected(read.error());
  return std::string_view(bytes.data(), bytes.size()) == CENTRAL_SIGNATURE;
}

// The end record nearest the end of the file whose directory fits it. One that does not fit is
// passed over without reading what it claims, so decoys in a comment cost nothing.
std::expected<DirectoryPlace, ZipError> find_directory(const UniqueFd& file, std::uint64_t file_size) {
  Tail tail;
  const std::uint64_t tail_length =
      std::min<std::uint64_t>(file_size, MAX_COMMENT + END_RECORD_SIZE + ZIP64_LOCATOR_SIZE + ZIP64_END_RECORD_SIZE);
  tail.start = file_size - tail_length;
  auto bytes = read_span(file, tail.start, static_cast<std::size_t>(tail_length));
  if (!bytes) return std::unexpected(bytes.error());
  tail.bytes = std::move(*bytes);

  bool found_end_record = false;
  if (tail.bytes.size() >= END_RECORD_SIZE) {
    const std::string_view all(tail.bytes);
    const std::size_t lowest = all.size() - std::min(all.size(), MAX_COMMENT + END_RECORD_SIZE);
    for (std::size_t at = all.size() - END_RECORD_SIZE + 1; at-- > lowest;) {
      if (!all.substr(at).starts_with(END_SIGNATURE)) continue;
      found_end_record = true;
      const std::uint64_t end_record = tail.start + at;
      for (auto place : {zip64_place(tail, end_record), classic_place(all.substr(at, END_RECORD_SIZE), end_record)}) {
        if (!place) continue;
        auto fits = opens_with_record(file, tail, *place);
        if (!fits) return std::unexpected(fits.error());
        if (*fits) return *place;
      }
    }
  }
  return std::unexpected(invalid(found_end_record ? "Central directory not found where the end record places it"
                                                  : "Could not find EOCD"));
}

std::string cp437_to_utf8(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      text += CP437_UPPER[byte - 0x80];
    }
  }
  return text;
}

std::expected<std::string, ZipError> entry_name(std::string_view raw, std::uint16_t flags, std::string_view extra) {
  // The Unicode path field stands for the name only when it was made from this very name;
  // one that was not means the directory cannot be trusted.
  auto unicode = find_extra_field(extra, UNICODE_PATH_FIELD);
  if (unicode && unicode->size() >= 5) {
    if (get32(*unicode, 1) != crc32_of(raw)) return std::unexpected(invalid("CRC32 checksum failed on Unicode extra field"));
    return std::string(unicode->substr(5));
  }
  if ((flags & LANGUAGE_ENCODING_FLAG) != 0) return std::string(raw);
  return cp437_to_utf8(raw);
}

// One central record: its fixed part, name and extra field.
std::expected<ZipEntry, ZipError> read_entry(std::string_view record, std::string_view name, std::string_view extra,
                                             std::uint64_t shift) {
  const std::uint16_t flags = get16(record, 8);
  ZipEntry entry;
  entry.encrypted = (flags & ENCRYPTED_FLAG) != 0;
  entry.method = get16(record, 10);
  entry.crc32 = get32(record, 16);
  entry.compressed_size = get32(record, 20);
  std::uint64_t uncompressed_size = get32(record, 24);
  std::uint64_t local_header_offset = get32(record, 42);
  if (auto zip64 = find_extra_field(extra, ZIP64_FIELD)) {
    // Only the fields that overflowed are present, in this order.
    std::size_t next = 0;
    for (std::uint64_t* value : {&uncompressed_size, &entry.compressed_size, &local_header_offset}) {
      if (*value != ZIP64_MARK) continue;
      if (zip64->size() - next < 8) return std::unexpected(invalid("Invalid Zip64 extra field"));
      *value = get64(*zip64, next);
      next += 8;
    }
  }
  auto shifted = sum(local_header_offset, shift);
  if (!shifted) return std::unexpected(invalid("Local file header offset out of range"));
  entry.local_header_offset = *shifted;
  if (auto aes = find_extra_field(extra, AES_FIELD)) {
    entry.has_aes = true;
    if (entry.method == AES_METHOD && aes->size() >= 7) entry.method = get16(*aes, 5);
  }
  auto decoded = entry_name(name, flags, extra);
  if (!decoded) return std::unexpected(decoded.error());
  entry.name = std::move(*decoded);
  return entry;
}

// The central directory read front to back through one buffer of a fixed size, so that memory
// follows the records it really holds, never the size its end record claims.
class DirectoryStream {
 public:
  DirectoryStream(const UniqueFd& file, const DirectoryPlace& place)
      : file_(file),
        position_(place.start),
        left_(place.size),
        buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(place.size, DIRECTORY_BUFFER_SIZE)), '\0') {}

  // Bytes from here to the directory's end.
  std::uint64_t left() const { return left_; }

  // The next `length` bytes, at most left() and DIRECTORY_BUFFER_SIZE; valid until the next call.
  std::expected<std::string_view, ZipError> peek(std::size_t length) {
    if (buffered_ < length) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, buffered_);
      begin_ = 0;
      const auto more =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - buffered_, left_ - buffered_));
      if (auto read = read_exact(file_, buffer_.data() + buffered_, more, position_ + buffered_); !read) {
        return std::unexpected(read.error());
      }
      buffered_ += more;
    }
    return std::string_view(buffer_).substr(begin_, length);
  }

  // Passes over the next `length` bytes, at most left(), whether read yet or not.
  void skip(std::uint64_t length) {
    const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffered_));
    begin_ = dropped == buffered_ ? 0 : begin_ + dropped;
    buffered_ -= dropped;
    position_ += length;
    left_ -= length;
  }

 private:
  const UniqueFd& file_;
  std::uint64_t position_;  // file position of the next byte
  std::uint64_t left_;
  std::string buffer_;
  std::size_t begin_ = 0;     // where the next byte is in the buffer
  std::size_t buffered_ = 0;  // bytes from there that have been read
};

std::expected<std::vector<ZipEntry>, ZipError> read_entries(const UniqueFd& file, const DirectoryPlace& place) {
  if (place.count > place.size / CENTRAL_RECORD_SIZE) return std::unexpected(directory_mismatch());
  DirectoryStream directory(file, place);
  // Grows with the records found, not with the count the end record claims.
  std::vector<ZipEntry> entries;
  for (std::uint64_t i = 0; i < place.count; ++i) {
    if (directory.left() < CENTRAL_RECORD_SIZE) return std::unexpected(directory_mismatch());
    auto fixed = directory.peek(CENTRAL_RECORD_SIZE);
    if (!fixed) return std::unexpected(fixed.error());
    if (!fixed->starts_with(CENTRAL_SIGNATURE)) return std::unexpected(invalid("Invalid central directory file header"));
    const std::size_t name_length = get16(*fixed, 28);
    const std::size_t extra_length = get16(*fixed, 30);
    const std::size_t comment_length = get16(*fixed, 32);
    if (directory.left() - CENTRAL_RECORD_SIZE < name_length + extra_length + comment_length) {
      return std::unexpected(directory_mismatch());
    }
    auto record = directory.peek(CENTRAL_RECORD_SIZE + name_length + extra_length);
    if (!record) return std::unexpected(record.error());
    auto entry = read_entry(*record, record->substr(CENTRAL_RECORD_SIZE, name_length),
                            record->substr(CENTRAL_RECORD_SIZE + name_length, extra_length), place.shift);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
    directory.skip(CENTRAL_RECORD_SIZE + name_length + extra_length + comment_length);
  }
  if (directory.left() != 0) return std::unexpected(directory_mismatch());
  return entries;
}

// Where each entry's local header, name, extra field and data must end at the latest: at the next
// local header in file order, the last at the directory. Entries that share one local header may
// end no later than where they start, so every one of them is refused.
std::vector<std::uint64_t> entry_ends(const std::vector<ZipEntry>& entries, std::uint64_t directory_start) {
  const auto offset = [&](std::size_t entry) { return entries[entry].local_header_offset; };
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return offset(a) < offset(b); });
  std::vector<std::uint64_t> ends(entries.size());
  std::uint64_t next = directory_start;  // the next local header above, or the directory
  for (std::size_t i = order.size(); i-- > 0;) {
    const std::uint64_t at = offset(order[i]);
    const bool shared = (i + 1 < order.size() && offset(order[i + 1]) == at) || (i > 0 && offset(order[i - 1]) == at);
    ends[order[i]] = shared ? at : std::min(next, directory_start);
    next = at;
  }
  return ends;
}

}  // namespace

std::string ZipError::text() const {
  switch (kind) {
    case Kind::Io:
      return "i/o error: " + detail;
    case Kind::Invalid:
      return "invalid Zip archive: " + detail;
    case Kind::Unsupported:
      return "unsupported Zip archive: " + detail;
    case Kind::WrongPassword:
      return "The password provided is incorrect";
  }
  return detail;
}

struct ZipEntryReader::State {
  std::shared_ptr<const UniqueFd> file;  // the archive's own
  std::uint64_t position = 0;  // of the next raw byte
  std::uint64_t remaining = 0;  // raw bytes left in the entry's compressed span
  bool deflated = false;
  bool inflating = false;  // the z_stream is initialised
  bool input_done = false;
  bool stream_end = false;
  bool finished = false;
  std::uint32_t crc = 0;
  std::uint32_t expected_crc = 0;
  z_stream stream{};
  std::array<char, BUFFER_SIZE> input{};

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (inflating) inflateEnd(&stream);
  }

  // The next raw bytes of the span; a file that ends inside the span is cut short.
  std::expected<std::size_t, IoError> read_raw(char* out, std::size_t length) {
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, remaining));
    if (length == 0) return 0;
    auto n = read_at(*file, out, length, position);
    if (!n) return n;
    if (*n == 0) return std::unexpected(IoError::with_message(IoError::Kind::Other, "failed to fill whole buffer"));
    position += *n;
    remaining -= *n;
    return n;
  }

  std::expected<std::size_t, IoError> inflate_some(std::span<char> out) {
    const auto corrupt = [] { return IoError::with_message(IoError::Kind::InvalidData, "corrupt deflate stream"); };
    while (!stream_end) {
      if (stream.avail_in == 0 && !input_done) {
        auto n = read_raw(input.data(), input.size());
        if (!n) return std::unexpected(n.error());
        input_done = *n == 0;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(*n);
      }
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      int status = inflate(&stream, Z_NO_FLUSH);
      std::size_t produced = out.size() - stream.avail_out;
      if (status == Z_STREAM_END) {
        stream_end = true;
        return produced;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) return std::unexpected(corrupt());
      if (produced > 0) return produced;
      // Data that stops before the stream's end simply ends; the CRC-32 decides.
      if (input_done && stream.avail_in == 0) break;
    }
    return 0;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::expected<std::size_t, IoError> ZipEntryReader::read(std::span<char> out) {
  State& state = *state_;
  if (state.finished || out.empty()) return 0;
  auto produced = state.deflated ? state.inflate_some(out) : state.read_raw(out.data(), out.size());
  if (!produced) return produced;
  if (*produced == 0) {
    state.finished = true;
    if (state.crc != state.expected_crc) return std::unexpected(invalid_checksum());
    return 0;
  }
  state.crc = static_cast<std::uint32_t>(
      crc32(state.crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(*produced)));
  return produced;
}

ZipArchive::ZipArchive(UniqueFd file, std::vector<ZipEntry> entries, std::vector<std::uint64_t> ends)
    : file_(std::make_shared<const UniqueFd>(std::move(file))), entries_(std::move(entries)), ends_(std::move(ends)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ZipError> ZipArchive::open(UniqueFd file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(zip_error(ZipError::Kind::Io, IoError::last_os_error().text()));
  auto place = find_directory(file, static_cast<std::uint64_t>(status.st_size));
  if (!place) return std::unexpected(place.error());
  if (place->multi_disk) return std::unexpected(zip_error(ZipError::Kind::Unsupported, "Multi-disk zip archives not supported"));
  auto entries = read_entries(file, *place);
  if (!entries) return std::unexpected(entries.error());
  auto ends = entry_ends(*entries, place->start);
  return ZipArchive(std::move(file), std::move(*entries), std::move(ends));
}

std::expected<ZipEntryReader, ZipError> ZipArchive::open_entry(std::size_t index) const {
  const ZipEntry& entry = entries_[index];
  std::array<char, LOCAL_HEADER_SIZE> header{};
  if (auto read = read_exact(*file_, header.data(), header.size(), entry.local_header_offset); !read) {
    return std::unexpected(read.error());
  }
  if (std::string_view(header.data(), 4) != "PK\x03\x04") {
    return std::unexpected(zip_error(ZipError::Kind::Invalid, "Invalid local file header"));
  }
  const std::string_view fields(header.data(), header.size());
  // The data is read over the compressed span, whatever sizes are recorded; the CRC-32 decides.
  // A data descriptor follows the span, so the span alone must end in time.
  const auto data_start = sum(entry.local_header_offset, LOCAL_HEADER_SIZE + get16(fields, 26) + get16(fields, 28));
  const auto data_end = data_start ? sum(*data_start, entry.compressed_size) : std::nullopt;
  if (!data_end || *data_end > ends_[index]) return std::unexpected(overlapping_entries());
  auto state = std::make_unique<ZipEntryReader::State>();
  state->file = file_;
  state->position = *data_start;
  state->remaining = entry.compressed_size;
  state->expected_crc = entry.crc32;
  if (entry.method == ZIP_DEFLATED) {
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) {
      return std::unexpected(zip_error(ZipError::Kind::Io, "out of memory"));
    }
    state->inflating = true;
    state->deflated = true;
  }
  return ZipEntryReader(std::move(state));
}

}  // namespace zerkavo
