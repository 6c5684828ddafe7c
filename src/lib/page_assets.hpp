#pragma once
// The page's build output, compiled in at build time (generated code).

#include "shell/asset_table.hpp"

namespace zerkavo {

const shell::AssetTable& page_assets();

}  // namespace zerkavo
