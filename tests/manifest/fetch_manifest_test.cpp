// fetch_manifest through the command runner against a real server on 127.0.0.1.
#include <string>

#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "manifest/fetch_manifest.hpp"
#include "support/http_test_server.hpp"
#include "support/invoke.hpp"

namespace zerkavo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpTestServer;

const std::string CATALOGUE = R"({
  "schemaVersion": 7,
  "channel": "stable",
  "plugins": [
    {"id": "com.maker.cut", "name": "Cut", "hostApp": "premiere", "latestVersion": "1.4.0",
     "zxpUrl": "https://cdn.example/cut.zxp", "minHostVersion": "99.0", "sha256": "ab12",
     "description": {"it": "Taglia", "en": "Cuts", "de": "Schneidet"}, "beta": true}
  ]
})";
const std::string ANSWER =
    R"({"schemaVersion":7,"plugins":[{"id":"com.maker.cut","name":"Cut","icon":null,)"
    R"("description":{"it":"Taglia","en":"Cuts","de":"Schneidet"},)"
    R"("hostApp":"premiere","minHostVersion":"99.0","latestVersion":"1.4.0","zxpUrl":"https://cdn.example/cut.zxp",)"
    R"("sha256":"ab12","changelogUrl":null}]})";

std::string request_line(int id, const json& args) {
  return json{{"id", id}, {"cmd", "fetch_manifest"}, {"args", args}}.dump();
}

TEST(FetchManifest, DefaultAddressIsTheContentServersCatalogue) {
  EXPECT_EQ(DEFAULT_MANIFEST_URL, std::string(SERVER_BASE_URL) + "/updater/manifest.json");
  EXPECT_EQ(MANIFEST_USER_AGENT, "ZerkavoLauncher/0.3.13");
}

TEST(FetchManifest, AnswersTheCatalogueInItsCompactForm) {
  HttpTestServer server;
  server.route("/updater/manifest.json", testing::respond(200, CATALOGUE, {{"Content-Type", "application/json"}}));
  testing::ProcessSpec spec;
  spec.argv = {ZERKAVO_INVOKE_PATH, "fetch_manifest", json{{"url", server.url("/updater/manifest.json")}}.dump()};
  auto result = testing::run_process(spec);
  EXPECT_EQ(result.out, R"({"id":null,"ok":)" + ANSWER + "}\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "ZerkavoLauncher/0.3.13");
}

TEST(FetchManifest, EachFailureAnswersItsText) {
  HttpTestServer server;
  server.route("/ok", testing::respond(200, CATALOGUE));
  server.route("/moved", testing::redirect_to("/elsewhere/manifest.json", 301));
  server.route("/elsewhere/manifest.json", testing::respond(200, CATALOGUE));
  server.route("/missing", testing::respond(404, "not here"));
  server.route("/down", testing::respond(503, "down"));
  server.route("/no-content", testing::respond_raw(testing::response_head(204, "No Content")));
  server.route("/two-values", testing::respond(200, CATALOGUE + "\n{}"));
  server.route("/nul-then-text", testing::respond(200, CATALOGUE + std::string("\0{}", 3)));
  server.route("/not-json", testing::respond(200, "<html></html>"));
  server.route("/cut", testing::cut_short(CATALOGUE.size(), CATALOGUE.substr(0, 20)));
  server.route("/huge", testing::cut_short(MANIFEST_MAX_BYTES + 1, "{"));
  server.route("/silent", testing::close_before_head());
  server.route("/101", testing::switch_protocols_then(std::string(300'000, ' ')));
  server.route("/to-data", testing::redirect_to("data:application/json,{}"));
  server.route("/to-mailto", testing::redirect_to("mailto:someone@example.com"));
  for (int hop = 0; hop < 11; ++hop) {
    server.route("/loop/" + std::to_string(hop), testing::redirect_to("/loop/" + std::to_string(hop + 1)));
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port());

  struct Case {
    json args;
    json answer;
  };
  const json catalogue = json::parse(ANSWER);
  const Case cases[] = {
      {{{"url", server.url("/ok")}}, {{"ok", catalogue}}},
      {{{"url", server.url("/moved")}}, {{"ok", catalogue}}},
      {{{"url", server.url("/missing")}},
       {{"error", "http: HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")"}}},
      {{{"url", server.url("/down")}},
       {{"error", "http: HTTP status server error (503 Service Unavailable) for url (" + server.url("/down") + ")"}}},
      {{{"url", server.url("/no-content")}}, {{"error", "http: error decoding response body"}}},
      {{{"url", server.url("/two-values")}}, {{"error", "http: error decoding response body"}}},
      {{{"url", server.url("/nul-then-text")}}, {{"error", "http: error decoding response body"}}},
      {{{"url", server.url("/not-json")}}, {{"error", "http: error decoding response body"}}},
      {{{"url", server.url("/cut")}}, {{"error", "http: error decoding response body"}}},
      {{{"url", server.url("/huge")}}, {{"error", "http: error decoding response body"}}},
      {{{"url", server.url("/silent")}},
       {{"error", "http: error sending request for url (" + server.url("/silent") + ")"}}},
      {{{"url", server.url("/101")}}, {{"error", "http: error sending request for url (" + server.url("/101") + ")"}}},
      {{{"url", server.url("/to-data")}},
       {{"error", "http: error following redirect for url (" + server.url("/to-data") + ")"}}},
      {{{"url", server.url("/to-mailto")}},
       {{"error", "http: error following redirect for url (" + server.url("/to-mailto") + ")"}}},
      {{{"url", server.url("/loop/0")}},
       {{"error", "http: error following redirect for url (" + server.url("/loop/10") + ")"}}},
      {{{"url", refused}}, {{"error", "http: error sending request for url (" + refused + "/)"}}},
      {{{"url", ""}}, {{"error", "http: builder error"}}},
      {{{"url", "127.0.0.1/updater/manifest.json"}}, {{"error", "http: builder error"}}},
      {{{"url", "ftp://127.0.0.1/manifest.json"}},
       {{"error", "http: builder error for url (ftp://127.0.0.1/manifest.json)"}}},
      {{{"url", "file:///updater/manifest.json"}},
       {{"error", "http: builder error for url (file:///updater/manifest.json)"}}},
      {{{"url", 5}},
       {{"error", "invalid args `url` for command `fetch_manifest`: invalid type: integer `5`, expected a string"}}},
  };
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < std::size(cases); ++i) lines.push_back(request_line(static_cast<int>(i), cases[i].args));
  lines.push_back(R"({"id": "bytes", "cmd": "fetch_manifest", "bytes": "e30="})");
  auto result = testing::invoke_lines(lines);
  ASSERT_EQ(result.lines.size(), lines.size());
  for (const auto& line : result.lines) {
    if (line["id"] == "bytes") {
      EXPECT_EQ(line["error"], "invalid args `url` for command `fetch_manifest`: command fetch_manifest expected a "
                               "value for key url but the IPC call used a bytes payload");
      continue;
    }
    const Case& c = cases[line["id"].get<std::size_t>()];
    json expected = c.answer;
    expected["id"] = line["id"];
    EXPECT_EQ(line, expected) << c.args.dump();
  }
}

// Without a `url` the compiled-in address is fetched. A proxy on 127.0.0.1 sees where the
// request was going, so nothing leaves the machine.
TEST(FetchManifest, NoUrlFetchesTheDefaultAddress) {
  HttpTestServer proxy;
  const std::string proxy_url = proxy.url("");
  auto result = testing::invoke_lines(
      {request_line(1, json::object()), request_line(2, {{"url", nullptr}}),
       R"({"id": 3, "cmd": "fetch_manifest", "args": ["not", "an", "object"]})"},
      {{"https_proxy", proxy_url}, {"HTTPS_PROXY", proxy_url}, {"http_proxy", proxy_url}, {"no_proxy", std::nullopt},
       {"NO_PROXY", std::nullopt}});
  ASSERT_EQ(result.lines.size(), 3u);
  for (const auto& line : result.lines) {
    EXPECT_EQ(line["error"], "http: error sending request for url (" + DEFAULT_MANIFEST_URL + ")");
  }
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string host = std::string(SERVER_BASE_URL).substr(std::string(SERVER_BASE_URL).find("//") + 2);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "CONNECT");
    EXPECT_EQ(request.target, host + ":443");
  }
}

TEST(FetchManifest, OverlappingCallsEachGetTheirOwnAnswer) {
  HttpTestServer server;
  auto slow = [](int version) {
    const std::string body = R"({"schemaVersion":)" + std::to_string(version) + R"(,"plugins":[]})";
    return testing::ScriptedResponse{
        {{testing::response_head(200, "OK", {{"Content-Length", std::to_string(body.size())}}) + body.substr(0, 5), 300ms},
         {body.substr(5)}}};
  };
  server.route("/one", slow(1));
  server.route("/two", slow(2));
  const auto started = std::chrono::steady_clock::now();
  auto result = testing::invoke_lines({request_line(1, {{"url", server.url("/one")}}),
                                       request_line(2, {{"url", server.url("/two")}})});
  ASSERT_EQ(result.lines.size(), 2u);
  for (const auto& line : result.lines) {
    EXPECT_EQ(line["ok"], (json{{"schemaVersion", line["id"]}, {"plugins", json::array()}}));
  }
  // Both waited at the same time, not one after the other.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace zerkavo
