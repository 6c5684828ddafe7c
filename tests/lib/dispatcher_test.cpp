#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "support/scoped_env.hpp"

namespace zerkavo {
namespace {

using nlohmann::json;

struct Captured {
  int calls = 0;
  ReplyValue value;
};

CommandRequest request(std::string name, CommandArgs args, Captured& captured) {
  return CommandRequest{std::move(name), std::move(args), Reply([&captured](ReplyValue v) {
                          ++captured.calls;
                          captured.value = std::move(v);
                        }),
                        {}};
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"Recommended_install_dir", "recommended_install_dir ", "recommended", "", "nope"}) {
    Captured captured;
    auto req = request(name, json::object(), captured);
    EXPECT_FALSE(dispatch_command(req)) << name;
    EXPECT_EQ(captured.calls, 0);
    EXPECT_FALSE(req.reply.answered());
  }
}

TEST(Dispatcher, RecommendedInstallDirAnswersBeforeReturning) {
  testing::ScopedEnv home("HOME", "/home/editor");
  struct Case {
    CommandArgs args;
    ReplyValue answer;
  };
  const std::string user = "/home/editor/Library/Application Support/Adobe/CEP/extensions";
  const std::string system = "/Library/Application Support/Adobe/CEP/extensions";
  const Case cases[] = {
      {json::object(), {true, user}},
      {json{{"scope", nullptr}}, {true, user}},
      {json{{"scope", {{"user", nullptr}}}}, {true, user}},
      {json{{"scope", "system"}}, {true, system}},
      {json{{"scope", {{"system", nullptr}}}}, {true, system}},
      {json{{"scope", "System"}},
       {false, "invalid args `scope` for command `recommended_install_dir`: unknown variant `System`, expected "
               "`user` or `system`"}},
      {RawBytes{0x7b, 0x7d},
       {false, "invalid args `scope` for command `recommended_install_dir`: command recommended_install_dir expected "
               "a value for key scope but the IPC call used a bytes payload"}},
  };
  for (const auto& c : cases) {
    Captured captured;
    auto req = request("recommended_install_dir", c.args, captured);
    ASSERT_TRUE(dispatch_command(req));
    ASSERT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.value.ok, c.answer.ok);
    EXPECT_EQ(captured.value.value, c.answer.value);
  }
}

}  // namespace
}  // namespace zerkavo
