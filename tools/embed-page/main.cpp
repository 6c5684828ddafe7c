// Build tool: compresses every file of the page's build output with Brotli and writes a gperf
// input that holds the compressed bytes and the perfect-hash keyword list of their paths.
//   zerkavo-embed-page DIST_DIR OUTPUT.gperf
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct PageFile {
  std::string key;  // "/" + path relative to the folder, with "/" separators
  std::vector<std::uint8_t> compressed;
};

bool read_all(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  out.resize(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                            input.data(), &size, out.data()) == BROTLI_FALSE) {
    return false;
  }
  out.resize(size);
  return true;
}

// A gperf keyword in double quotes, every byte outside plain printable ASCII escaped. (Not named
// `quoted`: for a non-const string, lookup through the argument's namespace picks std::quoted.)
std::string gperf_string(const std::string& key) {
  std::string text = "\"";
  for (unsigned char c : key) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zerkavo-embed-page DIST_DIR OUTPUT.gperf\n";
    return 2;
  }
  fs::path dist = argv[1];
  std::vector<PageFile> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::vector<std::uint8_t> bytes;
    PageFile file{"/" + fs::relative(it->path(), dist).generic_string(), {}};
    if (!read_all(it->path(), bytes) || !compress(bytes, file.compressed)) {
      std::cerr << "zerkavo-embed-page: cannot read or compress " << it->path() << "\n";
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (error) {
    std::cerr << "zerkavo-embed-page: cannot list " << dist << ": " << error.message() << "\n";
    return 1;
  }
  std::ranges::sort(files, {}, &PageFile::key);
  if (std::ranges::find(files, std::string("/index.html"), &PageFile::key) == files.end()) {
    std::cerr << "zerkavo-embed-page: " << dist << " has no index.html\n";
    return 1;
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "%language=C++\n"
         "%define class-name PageAssetIndex\n"
         "%define lookup-function-name find\n"
         "%define initializer-suffix ,-1\n"
         "%struct-type\n"
         "%readonly-tables\n"
         "%global-table\n"
         "%compare-lengths\n"
         "%{\n"
         "// Generated from the page's build output; do not edit.\n"
         "#include <cstddef>\n"
         "#include <cstdint>\n"
         "#include <cstring>\n"
         "#include \"lib/page_assets.hpp\"\n"
         "namespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "const std::uint8_t FILE_" << i << "[] = {";
    for (std::size_t b = 0; b < files[i].compressed.size(); ++b) {
      if (b % 20 == 0) out << "\n";
      out << static_cast<unsigned>(files[i].compressed[b]) << ",";
    }
    out << "\n};\n";
  }
  out << "const zerkavo::shell::AssetEntry ENTRIES[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "  {" << gperf_string(files[i].key) << ", {FILE_" << i << ", sizeof FILE_" << i << "}},\n";
  }
  out << "};\n"
         "}  // namespace\n"
         "%}\n"
         "struct PageAssetSlot { const char* name; int entry; };\n"
         "%%\n";
  for (std::size_t i = 0; i < files.size(); ++i) out << gperf_string(files[i].key) << ", " << i << "\n";
  out << "%%\n"
         "namespace zerkavo {\n"
         "namespace {\n"
         "const shell::AssetEntry* find_page_asset(std::string_view key) {\n"
         "  const PageAssetSlot* slot = PageAssetIndex::find(key.data(), key.size());\n"
         "  return slot == nullptr ? nullptr : &ENTRIES[slot->entry];\n"
         "}\n"
         "}  // namespace\n"
         "const shell::AssetTable& page_assets() {\n"
         "  static const shell::AssetTable table{ENTRIES, &find_page_asset};\n"
         "  return table;\n"
         "}\n"
         "}  // namespace zerkavo\n";
  out.close();
  if (!out) {
    std::cerr << "zerkavo-embed-page: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
