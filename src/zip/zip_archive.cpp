#include "zip/zip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include <zip.h>
#include <zlib.h>

namespace zerkavo {

namespace {

constexpr std::size_t BUFFER_SIZE = 8192;
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t CENTRAL_RECORD_SIZE = 46;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::uint16_t UNICODE_PATH_FIELD = 0x7075;
constexpr std::uint16_t AES_FIELD = 0x9901;
constexpr std::uint16_t AES_METHOD = 99;

struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipSourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDeleter>;
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceDeleter>;

ZipError zip_error(ZipError::Kind kind, std::string detail) { return ZipError{kind, std::move(detail)}; }

ZipError short_read() { return zip_error(ZipError::Kind::Io, "failed to fill whole buffer"); }

// libzip's error codes in the reader's four kinds.
ZipError from_libzip(int code, int system_error) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  switch (code) {
    case ZIP_ER_NOZIP:
      return zip_error(ZipError::Kind::Invalid, "Could not find EOCD");
    case ZIP_ER_EOF:
      return short_read();
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
      return zip_error(ZipError::Kind::Io,
                       system_error != 0 ? IoError::from_errno(system_error).text() : std::move(message));
    case ZIP_ER_NOPASSWD:
      return zip_error(ZipError::Kind::Unsupported, "Password required to decrypt file");
    case ZIP_ER_WRONGPASSWD:
      return zip_error(ZipError::Kind::WrongPassword, {});
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
      return zip_error(ZipError::Kind::Unsupported, std::move(message));
    default:
      return zip_error(ZipError::Kind::Invalid, std::move(message));
  }
}

ZipError from_libzip(zip_error_t* error) { return from_libzip(zip_error_code_zip(error), zip_error_code_system(error)); }

IoError invalid_checksum() { return IoError::with_message(IoError::Kind::InvalidData, "Invalid checksum"); }

ZipError inconsistent() { return from_libzip(ZIP_ER_INCONS, 0); }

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

std::expected<void, ZipError> read_exact(int fd, char* out, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(zip_error(ZipError::Kind::Io, IoError::last_os_error().text()));
    }
    if (n == 0) return std::unexpected(short_read());
    out += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<std::string, ZipError> read_span(int fd, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  if (auto read = read_exact(fd, bytes.data(), length, offset); !read) return std::unexpected(read.error());
  return bytes;
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One central directory record as stored, before the name is decoded.
struct RawRecord {
  std::uint64_t position;  // of the record in the file
  std::uint16_t flags;
  std::uint16_t method;
  std::uint32_t crc32;
  std::uint64_t compressed_size;
  std::uint64_t local_header_offset;
  std::string name;
  std::string extra;
};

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

// The records of a central directory of `count` entries that starts at `offset` in the file, or
// none when it does not parse.
std::optional<std::vector<RawRecord>> parse_central_directory(std::string_view directory, std::uint64_t offset,
                                                              std::uint64_t count) {
  std::vector<RawRecord> records;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + CENTRAL_RECORD_SIZE > directory.size() || directory.substr(at, 4) != "PK\x01\x02") return std::nullopt;
    std::size_t name_length = get16(directory, at + 28);
    std::size_t extra_length = get16(directory, at + 30);
    std::size_t comment_length = get16(directory, at + 32);
    std::size_t end = at + CENTRAL_RECORD_SIZE + name_length + extra_length + comment_length;
    if (end > directory.size()) return std::nullopt;
    RawRecord record{offset + at,
                     get16(directory, at + 8),
                     get16(directory, at + 10),
                     get32(directory, at + 16),
                     get32(directory, at + 20),
                     get32(directory, at + 42),
                     std::string(directory.substr(at + CENTRAL_RECORD_SIZE, name_length)),
                     std::string(directory.substr(at + CENTRAL_RECORD_SIZE + name_length, extra_length))};
    std::uint32_t uncompressed_size = get32(directory, at + 24);
    if (auto zip64 = find_extra_field(record.extra, ZIP64_FIELD)) {
      // Only the fields that overflowed are present, in this order.
      std::size_t next = 0;
      auto take = [&](std::uint64_t& value) {
        if (next + 8 > zip64->size()) return false;
        value = get64(*zip64, next);
        next += 8;
        return true;
      };
      std::uint64_t ignored = 0;
      if (uncompressed_size == 0xffffffff && !take(ignored)) return std::nullopt;
      if (record.compressed_size == 0xffffffff && !take(record.compressed_size)) return std::nullopt;
      if (record.local_header_offset == 0xffffffff && !take(record.local_header_offset)) return std::nullopt;
    }
    records.push_back(record);
    at = end;
  }
  return records;
}

struct DirectoryLocation {
  std::uint64_t count;
  std::uint64_t size;
  std::uint64_t offset;
};

// Where the end record at `eocd` within `tail` puts the directory, through the Zip64 record when it has one.
std::optional<DirectoryLocation> directory_location(int fd, std::string_view tail, std::size_t eocd) {
  DirectoryLocation location{get16(tail, eocd + 10), get32(tail, eocd + 12), get32(tail, eocd + 16)};
  bool zip64 = location.count == 0xffff || location.size == 0xffffffff || location.offset == 0xffffffff;
  if (zip64 && eocd >= 20 && tail.substr(eocd - 20, 4) == "PK\x06\x07") {
    std::uint64_t record_offset = get64(tail, eocd - 20 + 8);
    auto record = read_span(fd, record_offset, 56);
    if (!record || record->substr(0, 4) != "PK\x06\x06") return std::nullopt;
    location = {get64(*record, 32), get64(*record, 40), get64(*record, 48)};
  }
  return location;
}

// The raw central directory records, found from the end of the file the way libzip finds the
// same directory: the last end record whose directory holds as many well-formed records as it says.
std::expected<std::vector<RawRecord>, ZipError> read_raw_directory(int fd, std::uint64_t file_size) {
  const std::uint64_t tail_length = std::min<std::uint64_t>(file_size, 0xffff + EOCD_SIZE);
  auto tail = read_span(fd, file_size - tail_length, static_cast<std::size_t>(tail_length));
  if (!tail) return std::unexpected(tail.error());
  for (std::size_t eocd = tail->size() >= EOCD_SIZE ? tail->size() - EOCD_SIZE + 1 : 0; eocd-- > 0;) {
    if (tail->compare(eocd, 4, "PK\x05\x06") != 0) continue;
    auto location = directory_location(fd, *tail, eocd);
    if (!location || location->offset > file_size || location->size > file_size - location->offset) continue;
    auto directory = read_span(fd, location->offset, static_cast<std::size_t>(location->size));
    if (!directory) return std::unexpected(directory.error());
    auto records = parse_central_directory(*directory, location->offset, location->count);
    if (records) return std::move(*records);
  }
  return std::unexpected(inconsistent());
}

// libzip refuses the whole archive at open for a method 99 record whose AES field it cannot
// take (none, too short, or a version or strength it does not know), while the launcher decides
// encryption and method per entry from its own reading of the record. Such records are shown to
// libzip as stored; it still reads the directory and decodes the names.
bool libzip_refuses_aes(const RawRecord& record) {
  if (record.method != AES_METHOD) return false;
  auto aes = find_extra_field(record.extra, AES_FIELD);
  if (!aes || aes->size() < 7) return true;
  std::uint16_t version = get16(*aes, 0);
  auto strength = static_cast<unsigned char>((*aes)[4]);
  return (version != 1 && version != 2) || strength < 1 || strength > 3;
}

// The package as libzip reads it: the file, with the method field of some records replaced.
class PackageView {
 public:
  PackageView(int fd, std::uint64_t size) : fd_(fd), size_(size) { zip_error_init(&error_); }
  PackageView(const PackageView&) = delete;
  PackageView& operator=(const PackageView&) = delete;
  ~PackageView() { zip_error_fini(&error_); }

  void show_as_stored(const RawRecord& record) { stored_at_.push_back(record.position + 10); }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<PackageView*>(self)->handle(data, length, command);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL, 0);
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (to < 0) return -1;
        position_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;  // an empty file is not an archive
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t read(char* out, zip_uint64_t length) {
    length = std::min<zip_uint64_t>(length, size_ - std::min(position_, size_));
    ssize_t n;
    do {
      n = ::pread(fd_, out, length, static_cast<off_t>(position_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(ZIP_ER_READ, errno);
    for (std::uint64_t at : stored_at_) {
      for (std::uint64_t byte = at; byte < at + 2; ++byte) {
        if (byte >= position_ && byte < position_ + static_cast<std::uint64_t>(n)) out[byte - position_] = 0;
      }
    }
    position_ += static_cast<std::uint64_t>(n);
    return n;
  }

  zip_int64_t fail(int code, int system_error) {
    zip_error_set(&error_, code, system_error);
    return -1;
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::vector<std::uint64_t> stored_at_;  // method fields to read as 0
  zip_error_t error_;
};

std::expected<ZipEntry, ZipError> make_entry(zip_t* archive, std::uint64_t index, const RawRecord& record) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(from_libzip(zip_get_error(archive)));
  // libzip read this directory too; its figures must be the same entry's.
  if (((stat.valid & ZIP_STAT_CRC) && stat.crc != record.crc32) ||
      ((stat.valid & ZIP_STAT_COMP_SIZE) && stat.comp_size != record.compressed_size)) {
    return std::unexpected(inconsistent());
  }

  ZipEntry entry;
  entry.encrypted = (record.flags & 0x0001) != 0;
  entry.method = record.method;
  entry.compressed_size = record.compressed_size;
  entry.crc32 = record.crc32;
  entry.local_header_offset = record.local_header_offset;
  if (auto aes = find_extra_field(record.extra, AES_FIELD)) {
    entry.has_aes = true;
    if (record.method == AES_METHOD && aes->size() >= 7) entry.method = get16(*aes, 5);
  }

  // The Unicode path field stands for the name only when it was made from this very name;
  // one that was not means the directory cannot be trusted.
  auto unicode = find_extra_field(record.extra, UNICODE_PATH_FIELD);
  if (unicode && unicode->size() >= 5) {
    if (get32(*unicode, 1) != crc32_of(record.name)) {
      return std::unexpected(zip_error(ZipError::Kind::Invalid, "CRC32 checksum failed on Unicode extra field"));
    }
    entry.name = std::string(unicode->substr(5));
  } else if (record.name.find('\0') != std::string_view::npos) {
    // libzip turns NUL into blanks; the caller must see it to refuse the name.
    entry.name = std::string(record.name);
  } else {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (name == nullptr) return std::unexpected(from_libzip(zip_get_error(archive)));
    entry.name = name;
  }
  return entry;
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
  int fd = -1;  // the archive's; the reader does not outlive it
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
    ssize_t n;
    do {
      n = ::pread(fd, out, length, static_cast<off_t>(position));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) return std::unexpected(IoError::with_message(IoError::Kind::Other, "failed to fill whole buffer"));
    position += static_cast<std::uint64_t>(n);
    remaining -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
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

ZipArchive::ZipArchive(UniqueFd file, std::vector<ZipEntry> entries)
    : file_(std::move(file)), entries_(std::move(entries)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ZipError> ZipArchive::open(UniqueFd file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(zip_error(ZipError::Kind::Io, IoError::last_os_error().text()));
  const auto file_size = static_cast<std::uint64_t>(status.st_size);
  // Read before libzip opens the archive, which must not refuse all of it for what is decided per entry.
  auto directory = read_raw_directory(file.get(), file_size);
  PackageView view(file.get(), file_size);
  if (directory) {
    for (const RawRecord& record : *directory) {
      if (libzip_refuses_aes(record)) view.show_as_stored(record);
    }
  }

  zip_error_t error;
  zip_error_init(&error);
  const auto libzip_failure = [&error] {
    ZipError failure = from_libzip(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  };
  ZipSourcePtr source(zip_source_function_create(&PackageView::callback, &view, &error));
  if (!source) return libzip_failure();
  // The view outlives the archive, which frees the source once it has it.
  ZipPtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
  if (!archive) return libzip_failure();
  source.release();
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected(from_libzip(zip_get_error(archive.get())));
  std::vector<ZipEntry> entries;
  if (count > 0) {
    if (!directory) return std::unexpected(directory.error());
    if (directory->size() != static_cast<std::uint64_t>(count)) return std::unexpected(inconsistent());
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
      auto entry = make_entry(archive.get(), static_cast<std::uint64_t>(i), (*directory)[static_cast<std::size_t>(i)]);
      if (!entry) return std::unexpected(entry.error());
      entries.push_back(std::move(*entry));
    }
  }
  return ZipArchive(std::move(file), std::move(entries));
}

std::expected<ZipEntryReader, ZipError> ZipArchive::open_entry(std::size_t index) const {
  const ZipEntry& entry = entries_[index];
  std::array<char, LOCAL_HEADER_SIZE> header{};
  if (auto read = read_exact(file_.get(), header.data(), header.size(), entry.local_header_offset); !read) {
    return std::unexpected(read.error());
  }
  if (std::string_view(header.data(), 4) != "PK\x03\x04") {
    return std::unexpected(zip_error(ZipError::Kind::Invalid, "Invalid local file header"));
  }
  const std::string_view fields(header.data(), header.size());
  // The data is read over the compressed span, whatever sizes are recorded; the CRC-32 decides.
  auto state = std::make_unique<ZipEntryReader::State>();
  state->fd = file_.get();
  state->position = entry.local_header_offset + LOCAL_HEADER_SIZE + get16(fields, 26) + get16(fields, 28);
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
