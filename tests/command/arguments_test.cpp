#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command/arguments.hpp"
#include "paths/paths.hpp"

namespace zerkavo {
namespace {

using nlohmann::json;

CommandRequest request_with(CommandArgs args, std::string name = "install_plugin") {
  return CommandRequest{std::move(name), std::move(args), Reply([](ReplyValue) {}), {}};
}

TEST(Arguments, RequiredText) {
  struct Case {
    json args;
    std::string expected;  // the value read, or the whole invalid-argument text
    bool ok;
  };
  const Case cases[] = {
      {json{{"bundleId", "com.maker.panel"}}, "com.maker.panel", true},
      {json{{"bundleId", ""}}, "", true},
      {json{{"bundleId", "a \"q\" \\ \xEC\x95\x88"}}, "a \"q\" \\ \xEC\x95\x88", true},
      {json::object(), "invalid args `bundleId` for command `install_plugin`: command install_plugin missing required key bundleId", false},
      {json::array({"bundleId"}), "invalid args `bundleId` for command `install_plugin`: command install_plugin missing required key bundleId", false},
      {json("bundleId"), "invalid args `bundleId` for command `install_plugin`: command install_plugin missing required key bundleId", false},
      {json{{"bundleId", nullptr}}, "invalid args `bundleId` for command `install_plugin`: invalid type: null, expected a string", false},
      {json{{"bundleId", 5}}, "invalid args `bundleId` for command `install_plugin`: invalid type: integer `5`, expected a string", false},
      {json{{"bundleId", -3}}, "invalid args `bundleId` for command `install_plugin`: invalid type: integer `-3`, expected a string", false},
      {json{{"bundleId", 1.5}}, "invalid args `bundleId` for command `install_plugin`: invalid type: floating point `1.5`, expected a string", false},
      {json{{"bundleId", 2.0}}, "invalid args `bundleId` for command `install_plugin`: invalid type: floating point `2.0`, expected a string", false},
      {json{{"bundleId", true}}, "invalid args `bundleId` for command `install_plugin`: invalid type: boolean `true`, expected a string", false},
      {json{{"bundleId", json::object()}}, "invalid args `bundleId` for command `install_plugin`: invalid type: map, expected a string", false},
      {json{{"bundleId", json::array()}}, "invalid args `bundleId` for command `install_plugin`: invalid type: sequence, expected a string", false},
      {json{{"bundleid", "x"}}, "invalid args `bundleId` for command `install_plugin`: command install_plugin missing required key bundleId", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto request = request_with(c.args);
    auto value = read_string_argument(request, "bundleId");
    ASSERT_EQ(value.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *value : value.error().text(), c.expected);
  }
}

TEST(Arguments, OptionalTextMissingOrNullIsNone) {
  for (const json& args : {json::object(), json{{"url", nullptr}}, json::array(), json("x"), json(nullptr)}) {
    auto request = request_with(args, "fetch_manifest");
    auto value = read_optional_string_argument(request, "url");
    ASSERT_TRUE(value.has_value()) << args.dump();
    EXPECT_FALSE(value->has_value());
  }
  auto request = request_with(json{{"expectedSha256", ""}});
  auto digest = read_optional_string_argument(request, "expectedSha256");
  ASSERT_TRUE(digest && *digest);
  EXPECT_EQ(**digest, "");
}

TEST(Arguments, RawBytesFailEveryArgumentOptionalToo) {
  auto request = request_with(RawBytes{1, 2, 3}, "fetch_manifest");
  auto value = read_optional_string_argument(request, "url");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(),
            "invalid args `url` for command `fetch_manifest`: command fetch_manifest expected a value for key url but "
            "the IPC call used a bytes payload");
}

TEST(Arguments, ScopeForms) {
  struct Case {
    json args;
    std::optional<InstallScope> scope;
    std::string reason;  // empty when the read succeeds
  };
  const Case cases[] = {
      {json::object(), std::nullopt, ""},
      {json{{"scope", nullptr}}, std::nullopt, ""},
      {json{{"scope", "user"}}, InstallScope::user, ""},
      {json{{"scope", "system"}}, InstallScope::system, ""},
      {json{{"scope", {{"user", nullptr}}}}, InstallScope::user, ""},
      {json{{"scope", {{"system", nullptr}}}}, InstallScope::system, ""},
      {json{{"scope", "User"}}, std::nullopt, "unknown variant `User`, expected `user` or `system`"},
      {json{{"scope", "user "}}, std::nullopt, "unknown variant `user `, expected `user` or `system`"},
      {json{{"scope", {{"SYSTEM", nullptr}}}}, std::nullopt, "unknown variant `SYSTEM`, expected `user` or `system`"},
      {json{{"scope", {{"user", 1}}}}, std::nullopt, "invalid type: integer `1`, expected unit"},
      {json{{"scope", {{"user", "x"}}}}, std::nullopt, "invalid type: string \"x\", expected unit"},
      {json{{"scope", {{"user", nullptr}, {"system", nullptr}}}}, std::nullopt,
       "invalid value: map, expected map with a single key"},
      {json{{"scope", json::object()}}, std::nullopt, "invalid value: map, expected map with a single key"},
      {json{{"scope", false}}, std::nullopt, "invalid type: boolean `false`, expected string or map"},
      {json{{"scope", 7}}, std::nullopt, "invalid type: integer `7`, expected string or map"},
      {json{{"scope", json::array({"user"})}}, std::nullopt, "invalid type: sequence, expected string or map"},
      // The name is checked before the value.
      {json{{"scope", {{"nobody", 1}}}}, std::nullopt, "unknown variant `nobody`, expected `user` or `system`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto request = request_with(c.args, "recommended_install_dir");
    auto scope = read_scope_argument(request);
    if (c.reason.empty()) {
      ASSERT_TRUE(scope.has_value()) << scope.error().text();
      EXPECT_EQ(*scope, c.scope);
    } else {
      ASSERT_FALSE(scope.has_value());
      EXPECT_EQ(scope.error().text(), "invalid args `scope` for command `recommended_install_dir`: " + c.reason);
    }
  }
}

TEST(Arguments, ExpectedVariantsWording) {
  const std::string_view one[] = {"a"};
  const std::string_view three[] = {"premiere", "afterEffects", "photoshop"};
  EXPECT_EQ(expected_variants(one), "`a`");
  EXPECT_EQ(expected_variants(three), "one of `premiere`, `afterEffects`, `photoshop`");
}

}  // namespace
}  // namespace zerkavo
