#pragma once
// The launcher's folders: home, Application Support, the CEP extensions folders, one extension's folder.
// Paths are byte strings exactly as the system gives them; they need not be valid UTF-8.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "command/arguments.hpp"
#include "error/launcher_error.hpp"

namespace zerkavo {

using Path = std::string;

enum class InstallScope { user, system };

inline constexpr std::string_view SYSTEM_EXTENSIONS_DIR = "/Library/Application Support/Adobe/CEP/extensions";
inline constexpr std::string_view INSTALL_SCOPE_NAMES[] = {"user", "system"};

// Appends one "/" and the component, unless the path already ends with "/".
Path join_path(std::string_view base, std::string_view component);

// Whether anything is at the path, following symbolic links; any failure (missing, an unsearchable
// folder, a dangling link) counts as nothing there.
bool exists_following_links(const Path& path);

std::optional<Path> home_dir();
std::optional<Path> application_support_dir();
std::optional<Path> cep_extensions_dir(InstallScope scope);

// The folder of one extension, or a refusal when the bundle identifier is not one folder name.
Result<Path> extension_dir(std::string_view extensions_dir, std::string_view bundle_id);

// A scope in its string or single-member-object form; the reason on failure is the JSON reader's.
std::expected<InstallScope, std::string> install_scope_from_value(const nlohmann::json& value);
// The `scope` member, read by install_scope_from_value; missing or null gives none (the caller
// reads none as `user`).
ArgResult<std::optional<InstallScope>> read_scope_argument(const CommandRequest& request);

}  // namespace zerkavo
