#include "install/recommended_install_dir.hpp"

#include "paths/paths.hpp"
#include "text/text.hpp"

namespace zerkavo {

CommandOutcome recommended_install_dir(const CommandRequest& request) {
  auto scope = read_scope_argument(request);
  if (!scope) return reject(scope.error());
  auto folder = cep_extensions_dir(scope->value_or(InstallScope::user));
  if (!folder) return reject(error_from_message("no CEP dir"));
  return nlohmann::json(decode_utf8_lossy(*folder));
}

}  // namespace zerkavo
