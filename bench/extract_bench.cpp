// Unpacking speed against Info-ZIP's unzip on one large package, and peak memory for one huge entry.
// Usage: zerkavo_extract_bench DATA_DIR [ROUNDS]   (the packages are built once inside DATA_DIR)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "install/extract.hpp"

namespace fs = std::filesystem;
using zerkavo::extract_zxp;

namespace {

int run(const std::vector<std::string>& argv, rusage* usage = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ignored{};
  wait4(pid, &status, 0, usage != nullptr ? usage : &ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// Text that compresses like source code and markup, and binary that compresses a little.
void write_text(const fs::path& path, std::size_t size, std::mt19937& random) {
  static const char* words[] = {"function", "return", "const", "panel", "extension", "<div class=\"row\">",
                                "</div>", "import", "export", "default", "value", "{", "}", ";\n", "  ",
                                "timeline", "sequence", "clip", "marker", "=", "(", ")", "\n"};
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    text += words[random() % std::size(words)];
    text += ' ';
    if (random() % 16 == 0) text += std::to_string(random());
  }
  text.resize(size);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void write_binary(const fs::path& path, std::size_t size, std::mt19937& random) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Runs of few distinct values: roughly what images and fonts in a panel give.
    data[i] = static_cast<char>(i % 64 < 40 ? random() & 0x0f : random());
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Info-ZIP's zip over `what` inside `source`, which is removed afterwards.
void zip_folder(const fs::path& source, const fs::path& package, const std::string& options, const std::string& what) {
  require(run({"sh", "-c", "cd \"$0\" && zip -q " + options + " \"$1\" " + what, source.string(), package.string()}) == 0,
          "zip");
  fs::remove_all(source);
}

fs::path build_large_package(const fs::path& data) {
  fs::path package = data / "large.zxp";
  if (fs::exists(package)) return package;
  fs::path source = data / "large-source";
  fs::remove_all(source);
  std::mt19937 random(42);
  std::size_t total = 0;
  for (int i = 0; i < 2000; ++i) {
    fs::path folder = source / ("module" + std::to_string(i % 40)) / ("part" + std::to_string(i % 7));
    fs::create_directories(folder);
    std::size_t size = 20'000 + random() % 160'000;
    if (i % 5 == 0) {
      write_binary(folder / ("asset" + std::to_string(i) + ".bin"), size, random);
    } else {
      write_text(folder / ("file" + std::to_string(i) + ".js"), size, random);
    }
    total += size;
  }
  std::printf("building the large package: %zu files, %.0f MB\n", std::size_t{2000}, total / 1e6);
  zip_folder(source, package, "-r", ".");
  return package;
}

fs::path build_huge_package(const fs::path& data) {
  fs::path package = data / "huge.zxp";
  if (fs::exists(package)) return package;
  fs::path source = data / "huge-source";
  fs::create_directories(source);
  {
    std::mt19937 random(7);
    std::ofstream out(source / "huge.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int mb = 0; mb < 1024; ++mb) {
      for (auto& byte : block) byte = static_cast<char>(random() & 0x3f);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::printf("building the huge package: one 1 GiB entry\n");
  zip_folder(source, package, "-1", "huge.bin");
  return package;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Peak resident memory, in KiB, of this program extracting `package` in a process of its own.
long peak_kib(const std::string& self, const fs::path& package, const fs::path& into) {
  fs::remove_all(into);
  fs::create_directories(into);
  rusage usage{};
  require(run({self, "--extract", package.string(), into.string()}, &usage) == 0, "extract");
  fs::remove_all(into);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--extract") {
    auto result = extract_zxp(argv[2], argv[3]);
    if (!result) std::fprintf(stderr, "%s\n", result.error().display().c_str());
    return result ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path data = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  fs::create_directories(data);
  const fs::path large = build_large_package(data);
  std::printf("large package: %.0f MB on disk\n", fs::file_size(large) / 1e6);

  std::vector<double> ours, theirs, ratios;
  const fs::path into = data / "out";
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(into);
    fs::create_directories(into);
    auto start = std::chrono::steady_clock::now();
    require(extract_zxp(large.string(), into.string()).has_value(), "extract_zxp");
    double own = seconds_since(start);
    fs::remove_all(into);
    fs::create_directories(into);
    start = std::chrono::steady_clock::now();
    require(run({"unzip", "-q", "-o", large.string(), "-d", into.string()}) == 0, "unzip");
    double unzip = seconds_since(start);
    ours.push_back(own);
    theirs.push_back(unzip);
    ratios.push_back(own / unzip);
    std::printf("round %d: extract_zxp %.3f s, unzip %.3f s\n", round + 1, own, unzip);
  }
  fs::remove_all(into);
  std::printf("median: extract_zxp %.3f s, unzip %.3f s, median ratio %.2f (target <= 0.80)\n", median(ours),
              median(theirs), median(ratios));

  const fs::path empty = data / "empty.zxp";
  if (!fs::exists(empty)) {
    std::ofstream(empty, std::ios::binary).write("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  }
  const fs::path huge = build_huge_package(data);
  long empty_kib = peak_kib(argv[0], empty, into);
  long large_kib = peak_kib(argv[0], large, into);
  long huge_kib = peak_kib(argv[0], huge, into);
  std::printf("peak resident memory: empty archive %ld KiB, large package %ld KiB, one 1 GiB entry %ld KiB\n",
              empty_kib, large_kib, huge_kib);
  std::printf("above the empty run: 1 GiB entry +%.1f MiB (target < 16 MiB)\n", (huge_kib - empty_kib) / 1024.0);
  return 0;
}
