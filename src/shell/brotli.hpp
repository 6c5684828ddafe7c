#pragma once
// The one wrapper around the Brotli decoder.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zerkavo::shell {

// The whole stream decompressed into a new buffer, or none when it is not a complete, valid
// Brotli stream. The buffer starts at the compressed size and grows as needed.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace zerkavo::shell
