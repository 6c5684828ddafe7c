// The command runner and the dispatcher together, as scripts and later tests use them.
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/invoke.hpp"
#include "support/process.hpp"

namespace zerkavo {
namespace {

using nlohmann::json;
using testing::invoke;
using testing::invoke_lines;

TEST(Invoke, OneShotPrintsTheAnswerLine) {
  auto result = invoke("recommended_install_dir", json{{"scope", "system"}});
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.answer(), (json{{"id", nullptr}, {"ok", "/Library/Application Support/Adobe/CEP/extensions"}}));
}

TEST(Invoke, NoHomeAndNoUserRecordAnswersNoCepDir) {
  auto uid = testing::unknown_uid();
  if (getuid() != 0 || !uid) GTEST_SKIP() << "needs root to run as a user without a record";
  auto result = invoke("recommended_install_dir", std::nullopt, {{"HOME", std::nullopt}}, uid);
  EXPECT_EQ(result.answer(), (json{{"id", nullptr}, {"error", "no CEP dir"}}));
  // The machine-wide folder needs no home folder.
  result = invoke("recommended_install_dir", json{{"scope", {{"system", nullptr}}}}, {{"HOME", ""}}, uid);
  EXPECT_EQ(result.answer(), (json{{"id", nullptr}, {"ok", "/Library/Application Support/Adobe/CEP/extensions"}}));
}

TEST(Invoke, LineModeAnswersEachRequestAndSurvivesBadLines) {
  auto result = invoke_lines({
      R"({"id": 1, "cmd": "recommended_install_dir", "args": {"scope": "system"}})",
      R"(not json)",
      R"({"id": "two", "cmd": "no_such_command"})",
      R"(["cmd"])",
      R"({"id": 3, "cmd": "recommended_install_dir", "bytes": "e30="})",
      R"({"id": 4, "cmd": 5})",
  }, {{"HOME", "/h"}});
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(result.lines.size(), 6u);
  EXPECT_EQ(result.lines[0], (json{{"id", 1}, {"ok", "/Library/Application Support/Adobe/CEP/extensions"}}));
  EXPECT_TRUE(result.lines[1]["error"].is_string());
  EXPECT_EQ(result.lines[2], (json{{"id", "two"}, {"error", "Command no_such_command not found"}}));
  EXPECT_TRUE(result.lines[3]["error"].is_string());
  EXPECT_EQ(result.lines[4]["id"], 3);
  EXPECT_EQ(result.lines[4]["error"],
            "invalid args `scope` for command `recommended_install_dir`: command recommended_install_dir expected a "
            "value for key scope but the IPC call used a bytes payload");
  EXPECT_TRUE(result.lines[5]["error"].is_string());
}

// Every line the runner writes, its own error lines too, starts with the request's id; an empty
// body is a bytes payload like any other.
TEST(Invoke, EveryLineStartsWithTheId) {
  testing::ProcessSpec spec;
  spec.argv = {ZERKAVO_INVOKE_PATH};
  spec.stdin_text = "not json\n"
                    R"({"id": 1, "cmd": "recommended_install_dir", "bytes": "not base64!"})" "\n"
                    R"({"id": 2, "cmd": "recommended_install_dir", "bytes": ""})" "\n";
  auto result = testing::run_process(spec);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  auto lines = testing::split_lines(result.out);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":1,"error":"request field \"bytes\" is not base64 text"})",
                       R"({"id":2,"error":"invalid args `scope` for command `recommended_install_dir`: command )"
                       R"(recommended_install_dir expected a value for key scope but the IPC call used a bytes payload"})",
                       R"({"id":null,"error":"request line is not a JSON object with a text \"cmd\""})"}));
}

}  // namespace
}  // namespace zerkavo
