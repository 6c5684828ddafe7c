#include "install/installed_plugins.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "command/arguments.hpp"
#include "install/staging.hpp"
#include "paths/files.hpp"
#include "paths/unique_fd.hpp"
#include "runtime/runtime.hpp"
#include "text/text.hpp"

// The same false GCC 12 warning as in install_plugin.cpp: asio's frames are allocated and freed
// consistently.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zerkavo {

namespace {

constexpr std::string_view VERSION_ATTRIBUTE = "ExtensionBundleVersion=\"";
constexpr std::size_t LISTING_BATCH = 32;

std::optional<std::string> read_whole_file(const Path& path) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return std::nullopt;
  UniqueFd fd = std::move(*opened);
  std::string text;
  char buffer[8192];
  while (true) {
    auto n = read_some(fd, std::as_writable_bytes(std::span(buffer)));
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

struct ListedEntry {
  std::string name;
  unsigned char type;  // DT_* as the listing reports it
};

// One open listing, read a batch at a time on the blocking pool.
class FolderListing {
 public:
  static std::expected<std::shared_ptr<FolderListing>, IoError> open(const Path& folder) {
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(IoError::last_os_error());
    return std::make_shared<FolderListing>(std::move(dir));
  }
  explicit FolderListing(DirPtr dir) : dir_(std::move(dir)) {}

  // The next entries; empty at the end.
  std::expected<std::vector<ListedEntry>, IoError> next_batch() {
    std::vector<ListedEntry> batch;
    while (batch.size() < LISTING_BATCH) {
      auto entry = next_folder_entry(dir_.get());
      if (!entry) return std::unexpected(entry.error());
      if (*entry == nullptr) break;
      batch.push_back({(*entry)->d_name, (*entry)->d_type});
    }
    return batch;
  }

 private:
  DirPtr dir_;
};

std::expected<bool, IoError> is_folder_without_following(const Path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(IoError::last_os_error());
  return S_ISDIR(status.st_mode);
}

struct ListedFolder {
  bool staging = false;  // an install's half-made folder, which is not an extension
  std::optional<std::string> version;
};

ListedFolder read_listed_folder(const Path& extensions, const std::string& name) {
  if (is_staging_folder(extensions, name)) return {true, std::nullopt};
  return {false, read_bundle_version(join_path(extensions, name))};
}

// A link at the path goes as a link; a folder goes with all it holds; a plain file is refused
// with the system's not-a-folder error.
IoResult remove_extension_folder(const Path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISLNK(status.st_mode)) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  }
  return remove_folder_tree(path);
}

}  // namespace

nlohmann::ordered_json write_installed_plugin(const InstalledPlugin& plugin) {
  return nlohmann::ordered_json{
      {"bundleId", plugin.bundle_id},
      {"version", plugin.version ? nlohmann::ordered_json(*plugin.version) : nlohmann::ordered_json(nullptr)},
      {"installPath", plugin.install_path}};
}

std::optional<std::string> read_bundle_version(const Path& extension_folder) {
  auto text = read_whole_file(join_path(join_path(extension_folder, "CSXS"), "manifest.xml"));
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::size_t start = text->find(VERSION_ATTRIBUTE);
  if (start == std::string::npos) return std::nullopt;
  start += VERSION_ATTRIBUTE.size();
  std::size_t end = text->find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return text->substr(start, end - start);
}

asio::awaitable<CommandOutcome> list_installed_plugins(const CommandRequest&) {
  auto folder = cep_extensions_dir(InstallScope::user);
  if (!folder) co_return reject(error_from_message("no CEP dir"));
  if (!exists_following_links(*folder)) co_return nlohmann::json::array();

  auto open_job = [folder = *folder] { return FolderListing::open(folder); };
  auto listing = flatten_job(co_await run_blocking(std::move(open_job)));
  if (!listing) co_return reject(LauncherError::io(listing.error()));
  std::shared_ptr<FolderListing> open_listing = *listing;

  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  while (true) {
    auto batch_job = [open_listing] { return open_listing->next_batch(); };
    auto batch = flatten_job(co_await run_blocking(std::move(batch_job)));
    if (!batch) co_return reject(LauncherError::io(batch.error()));
    std::vector<ListedEntry> entries = std::move(*batch);
    if (entries.empty()) break;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Path path = join_path(*folder, entries[i].name);
      bool folder_entry = entries[i].type == DT_DIR;
      if (entries[i].type == DT_UNKNOWN) {
        auto type_job = [path] { return is_folder_without_following(path); };
        auto type = flatten_job(co_await run_blocking(std::move(type_job)));
        if (!type) co_return reject(LauncherError::io(type.error()));
        folder_entry = *type;
      }
      if (!folder_entry) continue;
      auto read_job = [folder = *folder, name = entries[i].name] { return read_listed_folder(folder, name); };
      auto read = co_await run_blocking(std::move(read_job));
      ListedFolder listed = read.value_or(ListedFolder{});
      if (listed.staging) continue;
      InstalledPlugin plugin{decode_utf8_lossy(entries[i].name), std::move(listed.version), decode_utf8_lossy(path)};
      records.push_back(write_installed_plugin(plugin));
    }
  }
  co_return records;
}

asio::awaitable<CommandOutcome> uninstall_plugin(const CommandRequest& request) {
  auto bundle_id = read_string_argument(request, "bundleId");
  if (!bundle_id) co_return reject(bundle_id.error());
  auto extensions = cep_extensions_dir(InstallScope::user);
  if (!extensions) co_return reject(error_from_message("no CEP dir"));
  auto folder = extension_dir(*extensions, *bundle_id);
  if (!folder) co_return reject(folder.error());
  if (!exists_following_links(*folder)) co_return nullptr;

  auto remove_job = [path = *folder] { return remove_extension_folder(path); };
  auto removed = flatten_job(co_await run_blocking(std::move(remove_job)));
  if (!removed) co_return reject(LauncherError::io(removed.error()));
  co_return nullptr;
}

}  // namespace zerkavo

#pragma GCC diagnostic pop
