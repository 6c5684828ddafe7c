#include "paths/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

namespace zerkavo {

Path join_path(std::string_view base, std::string_view component) {
  Path joined(base);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += component;
  return joined;
}

bool exists_following_links(const Path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

std::optional<Path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return Path(home);
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 512);
  passwd record{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return Path(found->pw_dir);
}

std::optional<Path> application_support_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join_path(*home, "Library/Application Support");
}

std::optional<Path> cep_extensions_dir(InstallScope scope) {
  if (scope == InstallScope::system) return Path(SYSTEM_EXTENSIONS_DIR);
  auto support = application_support_dir();
  if (!support) return std::nullopt;
  return join_path(join_path(join_path(*support, "Adobe"), "CEP"), "extensions");
}

Result<Path> extension_dir(std::string_view extensions_dir, std::string_view bundle_id) {
  if (bundle_id.empty() || bundle_id == "." || bundle_id == ".." ||
      bundle_id.find('/') != std::string_view::npos || bundle_id.find('\0') != std::string_view::npos) {
    return std::unexpected(error_from_message("invalid bundle id: must be a single folder name"));
  }
  return join_path(extensions_dir, bundle_id);
}

std::expected<InstallScope, std::string> install_scope_from_value(const nlohmann::json& value) {
  auto index = enum_from_value(value, INSTALL_SCOPE_NAMES);
  if (!index) return std::unexpected(index.error());
  return static_cast<InstallScope>(*index);
}

ArgResult<std::optional<InstallScope>> read_scope_argument(const CommandRequest& request) {
  return read_optional_argument(request, "scope", install_scope_from_value);
}

}  // namespace zerkavo
