// The registry of running installs and the cancellation flag, without a download.
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "install/install_plugin.hpp"
#include "install/install_state.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo {
namespace {

namespace fs = std::filesystem;

TEST(InstallState, CancelReachesOnlyTheRegisteredInstall) {
  InstallState state;
  EXPECT_FALSE(state.request_cancel("com.maker.panel"));

  auto flag = state.begin_install("com.maker.panel");
  ASSERT_TRUE(flag);
  EXPECT_FALSE(cancel_requested(*flag));
  // Identifiers are compared byte for byte.
  EXPECT_FALSE(state.request_cancel("COM.maker.panel"));
  EXPECT_FALSE(cancel_requested(*flag));

  EXPECT_TRUE(state.request_cancel("com.maker.panel"));
  EXPECT_TRUE(state.request_cancel("com.maker.panel"));
  EXPECT_TRUE(cancel_requested(*flag));

  state.end_install("com.maker.panel");
  EXPECT_FALSE(state.request_cancel("com.maker.panel"));
  state.end_install("com.maker.panel");  // nothing registered: no effect
}

TEST(InstallState, ASecondInstallOfOneIdentifierIsRefusedAndLeavesTheFirstReachable) {
  InstallState state;
  auto first = state.begin_install("com.maker.panel");
  ASSERT_TRUE(first);
  EXPECT_FALSE(state.begin_install("com.maker.panel"));
  auto other = state.begin_install("com.maker.other");
  ASSERT_TRUE(other);

  EXPECT_TRUE(state.request_cancel("com.maker.panel"));
  EXPECT_TRUE(cancel_requested(*first));
  EXPECT_FALSE(cancel_requested(*other));
}

TEST(InstallState, AnInstallAfterACancelledOneStartsWithAClearFlag) {
  InstallState state;
  auto first = state.begin_install("com.maker.panel");
  ASSERT_TRUE(first);
  state.request_cancel("com.maker.panel");
  state.end_install("com.maker.panel");
  auto second = state.begin_install("com.maker.panel");
  ASSERT_TRUE(second);
  EXPECT_FALSE(cancel_requested(*second));
  EXPECT_TRUE(cancel_requested(*first));
}

Result<void> run_check(const CancelFlag& flag, const Path& package) {
  return asio::co_spawn(Runtime::get().workers(), check_cancelled(flag, package), asio::use_future).get();
}

TEST(CheckCancelled, DeletesThePackageOnlyWhenFlagged) {
  testing::TempDir temp;
  const Path package = (temp.path() / "com.maker.panel.zxp").string();
  testing::write_file(package, "PK");
  InstallState state;
  auto flag = *state.begin_install("com.maker.panel");

  EXPECT_TRUE(run_check(flag, package));
  EXPECT_TRUE(fs::exists(package));

  state.request_cancel("com.maker.panel");
  auto cancelled = run_check(flag, package);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled");
  EXPECT_FALSE(fs::exists(package));
  // With the package already gone it is cancelled all the same.
  EXPECT_EQ(run_check(flag, package).error().display(), "cancelled");
}

TEST(InstallProgress, PayloadKeepsItsKeyOrder) {
  EXPECT_EQ(write_install_progress({"com.maker.panel", InstallPhase::downloading, 16384, 65536}).dump(),
            R"({"bundleId":"com.maker.panel","phase":"downloading","bytesDone":16384,"bytesTotal":65536})");
  EXPECT_EQ(write_install_progress({"com.maker.panel", InstallPhase::verifying, 0, std::nullopt}).dump(),
            R"({"bundleId":"com.maker.panel","phase":"verifying","bytesDone":0,"bytesTotal":null})");
}

TEST(Digest, ExpectedDigestIsHexInEitherCaseAndAnythingElseMismatches) {
  const std::string actual = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = actual;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digest_matches(actual, actual));
  EXPECT_TRUE(digest_matches(upper, actual));
  for (const std::string& expected :
       {std::string(), " " + actual, actual.substr(1), actual + "0", std::string(64, 'g'), std::string(64, '0')}) {
    EXPECT_FALSE(digest_matches(expected, actual)) << expected;
  }
}

TEST(Digest, MismatchMessageNamesBothDigestsAndNeverReadsAsACancellation) {
  const std::string actual = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string expected(64, 'A');
  auto message = digest_mismatch_message(expected, actual);
  EXPECT_NE(message.find(std::string(64, 'a')), std::string::npos) << message;
  EXPECT_NE(message.find(actual), std::string::npos) << message;
  for (const std::string& given : {expected, std::string(), std::string("cancelled"), std::string(64, 'x')}) {
    EXPECT_EQ(digest_mismatch_message(given, actual).find("cancelled"), std::string::npos) << given;
  }
}

}  // namespace
}  // namespace zerkavo
