#include "lib/config.hpp"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "lib/page_assets.hpp"
#include "shell/asset_server.hpp"

namespace zerkavo {
namespace {

TEST(BuildContext, HoldsIdentityPackageAndTheOneWindow) {
  shell::AppContext context = build_context(page_assets());
  EXPECT_EQ(context.product_name, "Zerkavo for Editor");
  EXPECT_EQ(context.identifier, "com.telm.zerkavo.launcher");
  EXPECT_EQ(context.package.name, "Zerkavo for Editor");
  EXPECT_EQ(context.package.version, (SemVer{0, 3, 13, "", ""}));
  EXPECT_EQ(context.package.version.to_string(), "0.3.13");
  EXPECT_EQ(context.package.description, "Adobe plugin launcher for Telm / Zerkavo");
  EXPECT_EQ(context.package.source_name, "zerkavo-plugin-launcher");
  EXPECT_EQ(context.dev_server_url.origin(), "http://localhost:1420");
  EXPECT_EQ(context.assets.entries.data(), page_assets().entries.data());

  ASSERT_EQ(context.windows.size(), 1u);
  const shell::WindowConfig& window = context.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Zerkavo for Editor");
  EXPECT_EQ(window.width, 1200);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 1000);
  EXPECT_EQ(window.min_height, 680);
  EXPECT_FALSE(window.max_width || window.max_height);
  EXPECT_TRUE(window.resizable && window.visible && window.focus && window.decorations);
  ASSERT_TRUE(window.background_color);
  EXPECT_EQ(window.background_color->red, 30);
  EXPECT_EQ(window.background_color->green, 30);
  EXPECT_EQ(window.background_color->blue, 30);
  EXPECT_EQ(window.background_color->alpha, 255);
  EXPECT_FALSE(window.devtools);
  EXPECT_FALSE(window.zoom_hotkeys_enabled);
  EXPECT_FALSE(window.incognito);
}

TEST(BuildContext, UpdaterSettingsPointAtTheFeedWithTheMakersKey) {
  shell::AppContext context = build_context(page_assets());
  const auto& updater = context.plugin_config.at("updater");
  EXPECT_EQ(context.plugin_config.size(), 1u);
  EXPECT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  std::string feed = updater["endpoints"][0];
  EXPECT_EQ(feed, std::string(SERVER_BASE_URL) + "/updater/launcher/latest.json");
  EXPECT_TRUE(feed.starts_with("https://")) << feed;
  EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "passive"}}));
  EXPECT_EQ(updater.at("pubkey"), std::string(UPDATE_PUBLIC_KEY));
}

std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

TEST(UpdatePublicKey, IsAMinisignKeyInItsTwoLineForm) {
  ASSERT_EQ(UPDATE_PUBLIC_KEY.size(), 152u);
  std::string text = base64_decode(UPDATE_PUBLIC_KEY);
  ASSERT_FALSE(text.empty());
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: ")) << text;
  std::string key_line = text.substr(newline + 1);
  if (key_line.ends_with('\n')) key_line.pop_back();
  std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);  // "Ed", the 8-byte key id, the 32-byte Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::ifstream committed(std::string(ZERKAVO_SOURCE_DIR) + "/cmake/update-signing-key.pub");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(committed), {}), text);
}

TEST(DefaultWindowIcon, WhiteMarkOnANearBlackRoundedSquare) {
  auto pixel = [](unsigned x, unsigned y) { return &DEFAULT_WINDOW_ICON[(y * DEFAULT_WINDOW_ICON_SIZE + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded, transparent corners
  EXPECT_EQ(pixel(31, 31)[3], 0);
  const std::uint8_t* edge = pixel(16, 2);
  EXPECT_EQ((std::array<int, 4>{edge[0], edge[1], edge[2], edge[3]}), (std::array<int, 4>{10, 11, 14, 255}));
  int white = 0;
  for (unsigned y = 0; y < 32; ++y) {
    for (unsigned x = 0; x < 32; ++x) {
      const std::uint8_t* p = pixel(x, y);
      white += p[0] > 240 && p[1] > 240 && p[2] > 240 && p[3] == 255;
    }
  }
  EXPECT_GT(white, 40);
}

TEST(BundleIcons, EveryListedFileExistsAtItsSize) {
  auto png_size = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto word = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    return std::pair{word(16), word(20)};
  };
  const std::string root = std::string(ZERKAVO_SOURCE_DIR) + "/";
  EXPECT_EQ(png_size(root + "icons/32x32.png"), std::pair(32, 32));
  EXPECT_EQ(png_size(root + "icons/128x128.png"), std::pair(128, 128));
  EXPECT_EQ(png_size(root + "icons/128x128@2x.png"), std::pair(256, 256));
  for (std::string_view icon : BUNDLE_ICONS) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root + std::string(icon))) << icon;
  }
  std::ifstream icns(root + "icons/icon.icns", std::ios::binary);
  char magic[4] = {};
  icns.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "icns");
}

TEST(Url, ParsesOriginAndPath) {
  auto url = shell::parse_url("HTTP://LocalHost:1420/a/b?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->origin(), "http://localhost:1420");
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(shell::parse_url(shell::APP_ORIGIN)->origin(), shell::APP_ORIGIN);
  EXPECT_EQ(shell::parse_url("zerkavo://localhost")->path, "/");
  for (std::string_view bad : {"localhost:1420", "1http://x/", "http://x:99999/", "http://x:/", "http://a b/"}) {
    EXPECT_FALSE(shell::parse_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace zerkavo
