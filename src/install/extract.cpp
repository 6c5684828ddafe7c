#include "install/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <string_view>

#include "paths/files.hpp"
#include "paths/unique_fd.hpp"
#include "zip/zip_archive.hpp"

namespace zerkavo {

namespace {

constexpr std::size_t COPY_CHUNK = 8192;

std::unexpected<LauncherError> fail(const IoError& error) { return std::unexpected(LauncherError::io(error)); }
std::unexpected<LauncherError> fail(const ZipError& error) { return std::unexpected(LauncherError::zip(error.text())); }

// True when the name stays inside the folder: no NUL, no root, and no ".." that climbs above
// the start. Only "/" separates; a backslash is part of a component.
bool name_stays_inside(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with('/')) return false;
  std::size_t depth = 0;
  while (!name.empty()) {
    std::size_t end = name.find('/');
    std::string_view component = name.substr(0, end);
    name = end == std::string_view::npos ? std::string_view{} : name.substr(end + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

IoResult copy_entry(ZipEntryReader& reader, const UniqueFd& out) {
  std::array<char, COPY_CHUNK> chunk;
  while (true) {
    auto n = reader.read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto written = write_all(out, std::as_bytes(std::span(chunk.data(), *n))); !written) return written;
  }
}

}  // namespace

Result<void> extract_zxp(const Path& package, const Path& destination) {
  auto file = open_regular_file(package, O_RDONLY);
  if (!file) return fail(file.error());
  auto archive = ZipArchive::open(std::move(*file));
  if (!archive) return fail(archive.error());

  for (std::size_t i = 0; i < archive->size(); ++i) {
    const ZipEntry& entry = archive->entry(i);
    // Every entry is opened and checked before its name is looked at, skipped ones included.
    if (entry.encrypted) return fail(ZipError{ZipError::Kind::Unsupported, "Password required to decrypt file"});
    auto reader = archive->open_entry(i);
    if (!reader) return fail(reader.error());
    if (entry.method != ZIP_STORED && entry.method != ZIP_DEFLATED) {
      return fail(ZipError{ZipError::Kind::Unsupported, "Compression method not supported"});
    }
    if (entry.has_aes) return fail(ZipError{ZipError::Kind::WrongPassword, {}});

    if (!name_stays_inside(entry.name)) continue;
    const Path output = join_path(destination, entry.name);
    if (entry.name.ends_with('/') || entry.name.ends_with('\\')) {
      if (auto made = create_folder_all(output); !made) return fail(made.error());
      continue;
    }
    if (auto made = create_folder_all(std::string(parent_of(output))); !made) return fail(made.error());
    // The archive's permission bits are never applied: links become plain files holding their
    // target, executables get the ordinary file mode.
    UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return fail(IoError::last_os_error());
    if (auto copied = copy_entry(*reader, out); !copied) return fail(copied.error());
  }
  return {};
}

}  // namespace zerkavo
