#pragma once
// The page files compiled into the program: each stored Brotli-compressed under its path on the
// application's origin. The table is generated at build time with a perfect hash for lookups.

#include <cstdint>
#include <span>
#include <string_view>

namespace zerkavo::shell {

struct AssetEntry {
  std::string_view key;                      // "/index.html": the file's path, byte for byte
  std::span<const std::uint8_t> compressed;  // Brotli stream of the file's bytes
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // Constant time, no allocation; null when the key names no file.
  const AssetEntry* (*find)(std::string_view key) = nullptr;

  const AssetEntry* lookup(std::string_view key) const { return find == nullptr ? nullptr : find(key); }
};

}  // namespace zerkavo::shell
