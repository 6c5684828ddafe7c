#include "shell/asset_server.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "lib/page_assets.hpp"
#include "shell/brotli.hpp"

namespace zerkavo::shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes compress(const Bytes& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

const fs::path PAGE_DIST = ZERKAVO_PAGE_DIST;

// The key of the one built file with this extension ("js", "css").
std::string built_key(std::string_view extension) {
  for (const auto& entry : page_assets().entries) {
    if (entry.key.starts_with("/assets/") && entry.key.ends_with("." + std::string(extension))) {
      return std::string(entry.key);
    }
  }
  ADD_FAILURE() << "no built ." << extension << " file";
  return {};
}

TEST(PageAssets, TableHoldsEveryBuiltFileCompressed) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(PAGE_DIST)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(entry.path(), PAGE_DIST).generic_string();
    const AssetEntry* stored = page_assets().lookup(key);
    ASSERT_NE(stored, nullptr) << key;
    EXPECT_EQ(stored->key, key);
    Bytes original = read_bytes(entry.path());
    EXPECT_LT(stored->compressed.size(), original.size()) << key;
    EXPECT_EQ(brotli_decompress(stored->compressed), original) << key;
  }
  EXPECT_EQ(files, 3u);  // the document, one script, one style sheet
  EXPECT_EQ(page_assets().entries.size(), files);
}

TEST(PageAssets, LookupComparesWholeKeysByteForByte) {
  std::string css = built_key("css");
  EXPECT_NE(page_assets().lookup("/index.html"), nullptr);
  EXPECT_EQ(page_assets().lookup("/Index.html"), nullptr);
  EXPECT_EQ(page_assets().lookup("index.html"), nullptr);
  EXPECT_EQ(page_assets().lookup("/index.htm"), nullptr);
  EXPECT_EQ(page_assets().lookup(std::string("/index.html\0", 12)), nullptr);
  EXPECT_EQ(page_assets().lookup(css.substr(0, css.size() - 1) + "x"), nullptr);
  EXPECT_EQ(page_assets().lookup(""), nullptr);
}

TEST(PageAssets, DocumentNamesOneModuleScriptAndOneStyleSheet) {
  auto document = resolve_asset(page_assets(), "/index.html");
  ASSERT_TRUE(document);
  std::string html(document->bytes.begin(), document->bytes.end());
  EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"ko\">")) << html;
  EXPECT_NE(html.find("<title>Zerkavo Plugin Launcher</title>"), std::string::npos);
  EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"" + built_key("js") + "\"></script>"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"stylesheet\" crossorigin href=\"" + built_key("css") + "\">"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(std::ranges::count(html, '<'), std::ranges::count(html, '>'));
}

struct RequestCase {
  const char* name;
  std::string uri;
  std::string expected_key;  // "js" and "css" stand for the built files
  std::string content_type;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.uri; }

class AssetRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AssetRequests, AnswerCarriesTheFileItsTypeAndOnlyTwoHeaders) {
  RequestCase c = GetParam();
  auto expand = [](std::string text) {
    for (std::string_view ext : {"js", "css"}) {
      std::string token = "{" + std::string(ext) + "}";
      if (auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), built_key(ext));
    }
    return text;
  };
  std::string key = c.expected_key == "js" || c.expected_key == "css" ? built_key(c.expected_key) : c.expected_key;
  AssetResponse answer = answer_asset_request(page_assets(), expand(c.uri));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, read_bytes(PAGE_DIST / key.substr(1)));
  using Header = std::pair<std::string, std::string>;
  EXPECT_EQ(answer.headers, (std::vector<Header>{{"Access-Control-Allow-Origin", "zerkavo://localhost"},
                                                 {"Content-Type", c.content_type}}));
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AssetRequests,
    ::testing::Values(
        RequestCase{"origin_alone", "zerkavo://localhost", "/index.html", "text/html"},
        RequestCase{"root", "zerkavo://localhost/", "/index.html", "text/html"},
        RequestCase{"document", "zerkavo://localhost/index.html", "/index.html", "text/html"},
        RequestCase{"query_and_fragment", "zerkavo://localhost/index.html?lang=de#top", "/index.html", "text/html"},
        RequestCase{"script", "zerkavo://localhost{js}", "js", "text/javascript"},
        RequestCase{"script_with_query", "zerkavo://localhost{js}?v=2", "js", "text/javascript"},
        RequestCase{"style_sheet", "zerkavo://localhost{css}", "css", "text/css"},
        RequestCase{"one_trailing_slash", "zerkavo://localhost{css}/", "css", "text/css"},
        RequestCase{"two_trailing_slashes", "zerkavo://localhost{css}//", "/index.html", "text/html"},
        RequestCase{"view_name", "zerkavo://localhost/settings", "/index.html", "text/html"},
        RequestCase{"capitalised_document", "zerkavo://localhost/Index.html", "/index.html", "text/html"},
        RequestCase{"invalid_utf8_escape", "zerkavo://localhost/%ff%fe", "/index.html", "text/html"},
        RequestCase{"other_origin", "https://example.com{css}", "/index.html", "text/html"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetRequest, PercentEscapedLetterIsDecoded) {
  std::string css = built_key("css");
  std::string escaped = "zerkavo://localhost/%61" + css.substr(2);  // "/assets/..." with its "a" escaped
  AssetResponse answer = answer_asset_request(page_assets(), escaped);
  EXPECT_EQ(answer.body, read_bytes(PAGE_DIST / css.substr(1)));
  EXPECT_EQ(answer.headers.at(1).second, "text/css");
}

TEST(RequestPath, CutsQueryFragmentAndOrigin) {
  EXPECT_EQ(request_path("zerkavo://localhost"), "");
  EXPECT_EQ(request_path("zerkavo://localhost/a/b?x#y"), "/a/b");
  EXPECT_EQ(request_path("zerkavo://localhost#/x?y"), "");
  EXPECT_EQ(request_path("http://localhost/a"), "");
}

// A small table of its own, for the fallbacks the page's build output does not exercise.
const Bytes HOME = compress(bytes_of("<!doctype html><p>home</p>"));
const Bytes GUIDE = compress(bytes_of("guide"));
const Bytes DOCS = compress(bytes_of("docs"));
const Bytes BROKEN = {0x1b, 0xff, 0xff, 0x00, 0x42};
const AssetEntry FIXTURE[] = {
    {"/index.html", HOME}, {"/guide.html", GUIDE}, {"/docs/index.html", DOCS}, {"/broken.js", BROKEN}};

const AssetEntry* find_fixture(std::string_view key) {
  auto found = std::ranges::find(FIXTURE, key, &AssetEntry::key);
  return found == std::end(FIXTURE) ? nullptr : &*found;
}

TEST(ResolveAsset, FallsBackToHtmlThenIndexThenTheDocument) {
  AssetTable table{FIXTURE, &find_fixture};
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  for (const Case& c : {Case{"/guide", "/guide.html"}, Case{"/docs", "/docs/index.html"},
                        Case{"/docs/", "/docs/index.html"}, Case{"/broken.js", "/index.html"},
                        Case{"/missing", "/index.html"}, Case{"", "/index.html"},
                        Case{"//guide.html", "/index.html"}}) {  // a second leading "/" stays in the key
    auto asset = resolve_asset(table, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
  }
  EXPECT_EQ(answer_asset_request(table, "zerkavo://localhost/guide").headers.at(1).second,
            "application/octet-stream");  // typed by the requested path, which has no extension
}

TEST(ResolveAsset, TableWithoutDocumentFindsNothing) {
  AssetTable empty{{}, [](std::string_view) -> const AssetEntry* { return nullptr; }};
  EXPECT_FALSE(resolve_asset(empty, "/index.html"));
  EXPECT_EQ(answer_asset_request(empty, "zerkavo://localhost/").status, 404);
}

TEST(ContentType, SignatureFirstExceptForSvgThenExtension) {
  struct Case {
    std::string_view path;
    Bytes bytes;
    std::string_view type;
  };
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  for (const Case& c : {
           Case{"index.html", bytes_of("<!doctype html><html>"), "text/html"},
           Case{"settings", bytes_of("\n  <!DOCTYPE HTML>"), "text/html"},
           Case{"a.css", bytes_of("<b>bold"), "text/html"},
           Case{"a.css", bytes_of("<bx{}"), "text/css"},
           Case{"a.js", bytes_of("const a=1"), "text/javascript"},
           Case{"a.CSS", bytes_of("body{}"), "text/css"},
           Case{"logo.svg", bytes_of("<?xml version=\"1.0\"?><svg/>"), "image/svg+xml"},
           Case{"feed.xml", bytes_of("<?xml version=\"1.0\"?><rss/>"), "text/xml"},
           Case{"picture", png, "image/png"},
           Case{"picture.js", png, "image/png"},
           Case{"run.sh", bytes_of("#!/bin/sh\n"), "text/x-shellscript"},
           Case{"font.woff2", bytes_of("wOF2...."), "font/woff2"},
           Case{"data.bin", bytes_of("plain"), "application/octet-stream"},
           Case{"noextension", bytes_of("plain"), "application/octet-stream"},
       }) {
    EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
  }
}

TEST(Brotli, DecompressesGrowingTheBufferAndRefusesDamagedStreams) {
  Bytes large(1 << 20, 'z');
  Bytes packed = compress(large);
  ASSERT_LT(packed.size(), 1000u);
  EXPECT_EQ(brotli_decompress(packed), large);

  Bytes truncated(packed.begin(), packed.end() - 1);
  EXPECT_FALSE(brotli_decompress(truncated));
  Bytes trailing = packed;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
  EXPECT_FALSE(brotli_decompress(BROKEN));
  EXPECT_EQ(brotli_decompress(compress({})), Bytes{});
}

}  // namespace
}  // namespace zerkavo::shell
