#pragma once
// Absolute URLs of the hierarchical kind the shell deals in (its own origin, the development
// server, the address of the page a request came from).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zerkavo::shell {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; may be empty ("file:///...")
  std::optional<std::uint16_t> port;
  std::string path;    // from the first "/" after the host, up to "?" or "#"; "/" when empty

  // scheme "://" host [":" port]
  std::string origin() const;
};

// None unless the text is "scheme://authority[/path][?query][#fragment]" with a valid scheme
// and, when given, a decimal port.
std::optional<Url> parse_url(std::string_view text);

}  // namespace zerkavo::shell
