#include "shell/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zerkavo::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::ranges::all_of(scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

std::string Url::origin() const {
  std::string text = scheme + "://" + host;
  if (port) text += ":" + std::to_string(*port);
  return text;
}

std::optional<Url> parse_url(std::string_view text) {
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority.find_first_of(" @\\") != std::string_view::npos) return std::nullopt;
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    std::uint16_t value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) return std::nullopt;
    url.port = value;
    authority = authority.substr(0, port_colon);
  }
  url.host = lower(authority);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  url.path = std::string(after.substr(0, after.find_first_of("?#")));
  if (url.path.empty()) url.path = "/";
  return url;
}

}  // namespace zerkavo::shell
