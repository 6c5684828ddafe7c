// The catalogue reader's verdict on documents, and the writer's form.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"

namespace zerkavo {
namespace {

const std::string ENTRY =
    R"({"id":"a","name":"A","hostApp":"premiere","latestVersion":"1.0","zxpUrl":"https://x/a.zxp"})";
const std::string WRITTEN_ENTRY =
    R"({"id":"a","name":"A","icon":null,"description":null,"hostApp":"premiere","minHostVersion":null,)"
    R"("latestVersion":"1.0","zxpUrl":"https://x/a.zxp","sha256":null,"changelogUrl":null})";

std::string catalogue(const std::string& entries) { return R"({"schemaVersion":1,"plugins":[)" + entries + "]}"; }
std::string written(const std::string& entries) { return R"({"schemaVersion":1,"plugins":[)" + entries + "]}"; }
// ENTRY with one member added or replacing the one of the same name.
std::string entry_with(const std::string& member) { return R"({)" + member + "," + ENTRY.substr(1); }
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
  std::string name;
  std::string document;
  std::optional<std::string> answer;  // none: the document is refused
};

const Case CASES[] = {
    {"empty catalogue", R"({"schemaVersion":1,"plugins":[]})", R"({"schemaVersion":1,"plugins":[]})"},
    {"json white space around", " \t\r\n{\"plugins\":[],\"schemaVersion\":1}\n\r\t ", written("")},
    {"any schema version", R"({"schemaVersion":99,"plugins":[]})", R"({"schemaVersion":99,"plugins":[]})"},
    {"largest schema version", R"({"schemaVersion":4294967295,"plugins":[]})",
     R"({"schemaVersion":4294967295,"plugins":[]})"},
    {"negative zero is zero", R"({"schemaVersion":-0,"plugins":[]})", R"({"schemaVersion":0,"plugins":[]})"},
    {"unknown top-level members skipped, repeats and all",
     R"({"x":{"a":1,"a":[true,null]},"schemaVersion":1,"plugins":[],"x":"again"})", written("")},
    {"unknown member may nest deeply", R"({"x":)" + nested(100) + R"(,"schemaVersion":1,"plugins":[]})", written("")},
    {"minimal entry", catalogue(ENTRY), written(WRITTEN_ENTRY)},
    {"optional members null", catalogue(entry_with(R"("icon":null,"description":null,"sha256":null)")),
     written(WRITTEN_ENTRY)},
    {"full entry in another order",
     catalogue(R"({"changelogUrl":"c","sha256":"ab","zxpUrl":"z","latestVersion":"2","minHostVersion":"24.0",)"
               R"("hostApp":{"photoshop":null},"description":"d \"q\" \u00e9","icon":"i","name":"N","id":"b"})"),
     written(R"({"id":"b","name":"N","icon":"i","description":"d \"q\" é","hostApp":"photoshop",)"
             R"("minHostVersion":"24.0","latestVersion":"2","zxpUrl":"z","sha256":"ab","changelogUrl":"c"})")},
    {"entries sharing an id both stay, in order",
     catalogue(ENTRY + "," + R"({"id":"a","name":"B","hostApp":"afterEffects","latestVersion":"","zxpUrl":""})"),
     written(WRITTEN_ENTRY + "," +
             R"({"id":"a","name":"B","icon":null,"description":null,"hostApp":"afterEffects",)"
             R"("minHostVersion":null,"latestVersion":"","zxpUrl":"","sha256":null,"changelogUrl":null})")},
    {"unknown entry members skipped", catalogue(entry_with(R"("channel":"beta","Name":"other","ID":[1])")),
     written(WRITTEN_ENTRY)},
    {"description as an empty map", catalogue(entry_with(R"("description":{})")),
     written(R"({"id":"a","name":"A","icon":null,"description":{},"hostApp":"premiere","minHostVersion":null,)"
             R"("latestVersion":"1.0","zxpUrl":"https://x/a.zxp","sha256":null,"changelogUrl":null})")},
    {"description as an empty text", catalogue(entry_with(R"("description":"")")),
     written(R"({"id":"a","name":"A","icon":null,"description":"","hostApp":"premiere","minHostVersion":null,)"
             R"("latestVersion":"1.0","zxpUrl":"https://x/a.zxp","sha256":null,"changelogUrl":null})")},
    {"a repeated language keeps its last text", catalogue(entry_with(R"("description":{"en":"a","ko":"k","en":"b"})")),
     written(R"({"id":"a","name":"A","icon":null,"description":{"en":"b","ko":"k"},"hostApp":"premiere",)"
             R"("minHostVersion":null,"latestVersion":"1.0","zxpUrl":"https://x/a.zxp","sha256":null,)"
             R"("changelogUrl":null})")},
    {"description in the catalogue's order", catalogue(entry_with(R"("description":{"it":"i","fr":"f","de":"d"})")),
     written(R"({"id":"a","name":"A","icon":null,"description":{"it":"i","fr":"f","de":"d"},"hostApp":"premiere",)"
             R"("minHostVersion":null,"latestVersion":"1.0","zxpUrl":"https://x/a.zxp","sha256":null,)"
             R"("changelogUrl":null})")},
    {"a repeated language keeps its first place", catalogue(entry_with(R"("description":{"ko":"a","en":"e","ko":"b"})")),
     written(R"({"id":"a","name":"A","icon":null,"description":{"ko":"b","en":"e"},"hostApp":"premiere",)"
             R"("minHostVersion":null,"latestVersion":"1.0","zxpUrl":"https://x/a.zxp","sha256":null,)"
             R"("changelogUrl":null})")},
    {"array forms", R"([3,[["a","A",null,{"de":"x"},"afterEffects",null,"1","u",null,"c"]]])",
     R"({"schemaVersion":3,"plugins":[{"id":"a","name":"A","icon":null,"description":{"de":"x"},)"
     R"("hostApp":"afterEffects","minHostVersion":null,"latestVersion":"1","zxpUrl":"u","sha256":null,)"
     R"("changelogUrl":"c"}]})"},

    {"empty body", "", std::nullopt},
    {"only white space", " \n", std::nullopt},
    {"null", "null", std::nullopt},
    {"a number", "1", std::nullopt},
    {"a text", R"("{}")", std::nullopt},
    {"a boolean", "true", std::nullopt},
    {"array form too short", "[1]", std::nullopt},
    {"array form too long", "[1,[],2]", std::nullopt},
    {"byte-order mark", "\xEF\xBB\xBF" + catalogue(""), std::nullopt},
    {"a second value", catalogue("") + " {}", std::nullopt},
    {"a stray comma after the value", catalogue("") + ",", std::nullopt},
    {"other text after the value", catalogue("") + "x", std::nullopt},
    {"a NUL after the value", catalogue("") + std::string(1, '\0'), std::nullopt},
    {"a NUL and text after the value", catalogue("") + std::string("\0{}", 3), std::nullopt},
    {"a NUL between tokens", R"({"schemaVersion":1,)" + std::string(1, '\0') + R"("plugins":[]})", std::nullopt},
    {"a comment", "/* c */" + catalogue(""), std::nullopt},
    {"trailing comma in an array", catalogue(ENTRY + ","), std::nullopt},
    {"trailing comma in an object", R"({"schemaVersion":1,"plugins":[],})", std::nullopt},
    {"no schema version", R"({"plugins":[]})", std::nullopt},
    {"no plugins", R"({"schemaVersion":1})", std::nullopt},
    {"schema version twice", R"({"schemaVersion":1,"plugins":[],"schemaVersion":1})", std::nullopt},
    {"schema version twice, first null", R"({"schemaVersion":null,"schemaVersion":1,"plugins":[]})", std::nullopt},
    {"plugins twice", R"({"schemaVersion":1,"plugins":[],"plugins":[]})", std::nullopt},
    {"schema version with a fraction", R"({"schemaVersion":1.0,"plugins":[]})", std::nullopt},
    {"schema version with an exponent", R"({"schemaVersion":1e0,"plugins":[]})", std::nullopt},
    {"negative schema version", R"({"schemaVersion":-1,"plugins":[]})", std::nullopt},
    {"schema version above 32 bits", R"({"schemaVersion":4294967296,"plugins":[]})", std::nullopt},
    {"schema version above 64 bits", R"({"schemaVersion":18446744073709551616,"plugins":[]})", std::nullopt},
    {"schema version as digits", R"({"schemaVersion":"1","plugins":[]})", std::nullopt},
    {"schema version null", R"({"schemaVersion":null,"plugins":[]})", std::nullopt},
    {"plugins null", R"({"schemaVersion":1,"plugins":null})", std::nullopt},
    {"plugins an object", R"({"schemaVersion":1,"plugins":{}})", std::nullopt},
    {"entry null", catalogue("null"), std::nullopt},
    {"entry a text", catalogue(R"("a")"), std::nullopt},
    {"no id", catalogue(R"({"name":"A","hostApp":"premiere","latestVersion":"1","zxpUrl":"u"})"), std::nullopt},
    {"no name", catalogue(R"({"id":"a","hostApp":"premiere","latestVersion":"1","zxpUrl":"u"})"), std::nullopt},
    {"name spelt Name", catalogue(R"({"id":"a","Name":"A","hostApp":"premiere","latestVersion":"1","zxpUrl":"u"})"),
     std::nullopt},
    {"no hostApp", catalogue(R"({"id":"a","name":"A","latestVersion":"1","zxpUrl":"u"})"), std::nullopt},
    {"no latestVersion", catalogue(R"({"id":"a","name":"A","hostApp":"premiere","zxpUrl":"u"})"), std::nullopt},
    {"no zxpUrl", catalogue(R"({"id":"a","name":"A","hostApp":"premiere","latestVersion":"1"})"), std::nullopt},
    {"a second name", catalogue(entry_with(R"("name":"B")")), std::nullopt},
    {"a second icon, first null", catalogue(entry_with(R"("icon":null,"icon":"i")")), std::nullopt},
    {"id null", catalogue(R"({"id":null,"name":"A","hostApp":"premiere","latestVersion":"1","zxpUrl":"u"})"),
     std::nullopt},
    {"id a number", catalogue(R"({"id":1,"name":"A","hostApp":"premiere","latestVersion":"1","zxpUrl":"u"})"),
     std::nullopt},
    {"icon a number", catalogue(entry_with(R"("icon":1)")), std::nullopt},
    {"sha256 a boolean", catalogue(entry_with(R"("sha256":false)")), std::nullopt},
    {"host display name", catalogue(R"({"id":"a","name":"A","hostApp":"Adobe Photoshop","latestVersion":"1",)"
                                    R"("zxpUrl":"u"})"),
     std::nullopt},
    {"host name in another case",
     catalogue(R"({"id":"a","name":"A","hostApp":"Premiere","latestVersion":"1","zxpUrl":"u"})"), std::nullopt},
    {"host object with a value",
     catalogue(R"({"id":"a","name":"A","hostApp":{"premiere":1},"latestVersion":"1","zxpUrl":"u"})"), std::nullopt},
    {"host object empty", catalogue(R"({"id":"a","name":"A","hostApp":{},"latestVersion":"1","zxpUrl":"u"})"),
     std::nullopt},
    {"host object with two members",
     catalogue(R"({"id":"a","name":"A","hostApp":{"premiere":null,"premiere":null},"latestVersion":"1",)"
               R"("zxpUrl":"u"})"),
     std::nullopt},
    {"host a number", catalogue(R"({"id":"a","name":"A","hostApp":0,"latestVersion":"1","zxpUrl":"u"})"),
     std::nullopt},
    {"description a number", catalogue(entry_with(R"("description":1)")), std::nullopt},
    {"description a boolean", catalogue(entry_with(R"("description":true)")), std::nullopt},
    {"description an array", catalogue(entry_with(R"("description":["a"])")), std::nullopt},
    {"description text null", catalogue(entry_with(R"("description":{"en":"a","de":null})")), std::nullopt},
    {"description text a number", catalogue(entry_with(R"("description":{"en":1})")), std::nullopt},
    {"description text nested", catalogue(entry_with(R"("description":{"en":{"x":"y"}})")), std::nullopt},
    {"array entry too short", R"([1,[["a","A",null,null,"premiere",null,"1","u",null]]])", std::nullopt},
    {"array entry too long", R"([1,[["a","A",null,null,"premiere",null,"1","u",null,null,null]]])", std::nullopt},
    {"array entry with null id", R"([1,[[null,"A",null,null,"premiere",null,"1","u",null,null]]])", std::nullopt},
    {"ill-formed UTF-8", catalogue(entry_with("\"icon\":\"\xff\"")), std::nullopt},
    {"lone surrogate escape", catalogue(entry_with(R"("icon":"\ud800")")), std::nullopt},
    {"nesting beyond the reader's limit", R"({"x":)" + nested(200) + R"(,"schemaVersion":1,"plugins":[]})",
     std::nullopt},
};

TEST(Manifest, ReaderVerdictsAndWrittenForm) {
  for (const auto& c : CASES) {
    auto manifest = read_manifest(c.document);
    if (!c.answer) {
      EXPECT_FALSE(manifest.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(manifest.has_value()) << c.name;
    const std::string text = write_manifest(*manifest);
    EXPECT_EQ(text, *c.answer) << c.name;
    // What the writer gives reads back as the same catalogue.
    auto again = read_manifest(text);
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(*again, *manifest) << c.name;
  }
}

TEST(Manifest, WriterRoundTripsEveryKindOfValue) {
  Manifest manifest{7, {}};
  manifest.plugins.push_back(RemotePlugin{"com.maker.one", "One \"quoted\"\n", "https://x/i.png",
                                          LocalizedDescription(PerLocale{
                                              {"ko", "설명"}, {"en", "Text"}, {"zz", ""}}),
                                          HostApp::afterEffects, "25.0", "1.2.3", "https://x/one.zxp",
                                          std::string(64, 'a'), "https://x/changes"});
  manifest.plugins.push_back(RemotePlugin{"", "", std::nullopt, LocalizedDescription(std::string("\u00e9\t")),
                                          HostApp::photoshop, std::nullopt, "", "", std::nullopt, std::nullopt});
  manifest.plugins.push_back(RemotePlugin{"dup", "Dup", std::nullopt, std::nullopt, HostApp::premiere, std::nullopt,
                                          "0", "u", "", ""});
  const std::string text = write_manifest(manifest);
  auto read = read_manifest(text);
  ASSERT_TRUE(read.has_value()) << text;
  EXPECT_EQ(*read, manifest);
  EXPECT_EQ(write_manifest(*read), text);
}

}  // namespace
}  // namespace zerkavo
