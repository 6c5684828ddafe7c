#include "shell/asset_server.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/brotli.hpp"
#include "shell/log.hpp"
#include "text/text.hpp"

namespace zerkavo::shell {

namespace {

constexpr std::string_view LOG_TARGET = "zerkavo_shell::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> load(const AssetTable& table, const std::string& key) {
  const AssetEntry* entry = table.lookup(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

bool starts_with_bytes(const std::vector<std::uint8_t>& bytes, std::string_view prefix, std::size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Markup recognised by its opening tag, after leading white space, as browsers sniff it.
bool looks_like_html(const std::vector<std::uint8_t>& bytes) {
  std::size_t start = 0;
  while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' ||
                                  bytes[start] == '\r' || bytes[start] == '\f')) {
    ++start;
  }
  static constexpr std::array<std::string_view, 17> OPENINGS{
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a",             "<style", "<title", "<b",   "<body",   "<br", "<p",  "<!--"};
  for (std::string_view opening : OPENINGS) {
    std::size_t end = start + opening.size();
    if (bytes.size() <= end) continue;
    bool same = true;
    for (std::size_t i = 0; i < opening.size() && same; ++i) {
      same = std::tolower(bytes[start + i]) == opening[i];
    }
    // The tag name must end there: "<b" is not "<br" and not "<body".
    if (same && (bytes[end] == ' ' || bytes[end] == '>')) return true;
  }
  return false;
}

std::optional<std::string_view> sniffed_type(const std::vector<std::uint8_t>& bytes) {
  struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
  };
  static constexpr std::array<Signature, 14> SIGNATURES{{
      {"\x89PNG\r\n\x1a\n", 0, "image/png"},
      {"\xff\xd8\xff", 0, "image/jpeg"},
      {"GIF87a", 0, "image/gif"},
      {"GIF89a", 0, "image/gif"},
      {"WEBP", 8, "image/webp"},
      {std::string_view("\0\0\1\0", 4), 0, "image/vnd.microsoft.icon"},
      {"%PDF-", 0, "application/pdf"},
      {"PK\x03\x04", 0, "application/zip"},
      {"\x1f\x8b", 0, "application/gzip"},
      {"\x7f" "ELF", 0, "application/x-executable"},
      {std::string_view("\0asm", 4), 0, "application/wasm"},
      {"wOFF", 0, "font/woff"},
      {"wOF2", 0, "font/woff2"},
      {"#!", 0, "text/x-shellscript"},
  }};
  for (const auto& signature : SIGNATURES) {
    if (signature.type == "image/webp" && !starts_with_bytes(bytes, "RIFF")) continue;
    if (starts_with_bytes(bytes, signature.magic, signature.offset)) return signature.type;
  }
  if (starts_with_bytes(bytes, "<?xml")) return "text/xml";
  if (looks_like_html(bytes)) return "text/html";
  return std::nullopt;
}

std::string_view type_for_extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(path.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> TYPES{{
      {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},      {"ico", "image/vnd.microsoft.icon"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"},     {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"},
  }};
  for (const auto& [name, type] : TYPES) {
    if (name == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string request_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (!uri.starts_with(APP_ORIGIN)) return {};
  return std::string(uri.substr(APP_ORIGIN.size()));
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view requested_path) {
  std::string_view trimmed = requested_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = decode_utf8_lossy(percent_decode(trimmed));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              std::string("/index.html")};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (auto bytes = load(table, candidates[i])) return ResolvedAsset{candidates[i], path, std::move(*bytes)};
    if (i + 1 < candidates.size()) {
      ZERKAVO_SHELL_LOG(LogLevel::debug, LOG_TARGET, "asset `{}` not found; trying `{}`", page_text_for_log(candidates[i]),
                        page_text_for_log(candidates[i + 1]));
    }
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& bytes) {
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniffed_type(bytes)) return std::string(*sniffed);
  }
  return std::string(type_for_extension(path));
}

AssetResponse answer_asset_request(const AssetTable& table, std::string_view uri) {
  AssetResponse response;
  auto asset = resolve_asset(table, request_path(uri));
  if (!asset) {
    // Only a table without its document gets here.
    response.status = 404;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(APP_ORIGIN));
    return response;
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(APP_ORIGIN));
  response.headers.emplace_back("Content-Type", content_type_for(asset->path, asset->bytes));
  response.body = std::move(asset->bytes);
  return response;
}

}  // namespace zerkavo::shell
