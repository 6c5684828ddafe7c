// The clearing each start runs on the user's extensions folder, there holding 1,000 extensions: with
// nothing to clear, as on most starts, and with five staging folders of killed installs, one of them
// holding a previous version stranded between its two renames.
// Usage: zerkavo_staging_bench [--benchmark_... options]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "install/staging.hpp"
#include "support/half_install.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zerkavo::clear_stale_staging;
using zerkavo::testing::write_file;

namespace {

constexpr int EXTENSIONS = 1000;
constexpr std::size_t KILLED_INSTALLS = 4;
const std::string STRANDED = "com.maker.panel0500";

// One folder for every benchmark of the run; the page cache holds it after the first pass, as it
// does for a start soon after the folder was last listed.
struct ExtensionsFolder {
  zerkavo::testing::TempDir temp;
  fs::path path = temp.path() / "extensions";

  ExtensionsFolder() {
    for (int i = 0; i < EXTENSIONS; ++i) {
      const std::string id = "com.maker.panel" + std::to_string(i);
      const fs::path folder = path / id;
      write_file(folder / "CSXS" / "manifest.xml",
                 "<ExtensionManifest ExtensionBundleId=\"" + id + "\" ExtensionBundleVersion=\"1.0.0\"/>");
      write_file(folder / "index.html", "<!doctype html><title>panel</title><script src=\"js/main.js\"></script>");
      write_file(folder / "js" / "main.js", "document.title = 'panel';");
      write_file(folder / "css" / "style.css", "body { margin: 0 }");
    }
  }
};

ExtensionsFolder& extensions() {
  static ExtensionsFolder folder;
  return folder;
}

void leave_killed_installs(const fs::path& folder) {
  // All alive at once, so that none clears what another left. Each one forked later holds the
  // pipes of those before it, so they are released last first.
  std::vector<std::unique_ptr<zerkavo::testing::HalfInstall>> installs;
  for (std::size_t i = 0; i < KILLED_INSTALLS; ++i) {
    installs.push_back(std::make_unique<zerkavo::testing::HalfInstall>(folder, true));
  }
  while (!installs.empty()) installs.pop_back();
  const fs::path stranded = folder / STRANDED;
  fs::remove_all(stranded);
  zerkavo::testing::strand_previous_version(folder, zerkavo::testing::ended_process_id(),
                                            "extension folder " + STRANDED + "\n");
}

void NothingToClear(benchmark::State& state) {
  const std::string folder = extensions().path.string();
  for (auto _ : state) {
    auto cleared = clear_stale_staging(folder);
    if (!cleared || !cleared->empty()) state.SkipWithError("the folder held something to clear");
  }
}
BENCHMARK(NothingToClear)->Unit(benchmark::kMicrosecond);

void KilledInstallsToClear(benchmark::State& state) {
  const std::string folder = extensions().path.string();
  for (auto _ : state) {
    state.PauseTiming();
    leave_killed_installs(folder);
    state.ResumeTiming();
    auto cleared = clear_stale_staging(folder);
    if (!cleared || cleared->size() != KILLED_INSTALLS + 1 || !fs::exists(fs::path(folder) / STRANDED)) {
      state.SkipWithError("the killed installs' folders were not all cleared");
    }
  }
}
BENCHMARK(KilledInstallsToClear)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
