// The debug adapter's JSON: what the parser takes and refuses (a client's message may be
// anything), and that the writer's text is always valid JSON, whatever bytes a guest wrote.
#include "tools/dbg/dap_json.h"

#include <gtest/gtest.h>

#include <string>

namespace virari::dbg {
namespace {

TEST(DapJson, TakesValidTextsAndWritesThemBack) {
    // (text, the writer's text of the parsed value)
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":[1,-2.5,true,false,null],"b":{}})", R"({"a":[1,-2.5,true,false,null],"b":{}})"},
        {" [ 1 , 2 ]\r\n", "[1,2]"},
        {R"("q\"b\\s\/n\nt\tc\u0001")", R"("q\"b\\s/n\nt\tc\u0001")"},
        {R"("\u00e9\ud83d\ude00")", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"\"\xE2\x82\xAC\"", "\"\xE2\x82\xAC\""},
        {"4294967295", "4294967295"},
        {"1e3", "1000"},
        {"-0.125", "-0.125"},
        {R"({"k":1,"k":2})", R"({"k":1,"k":2})"},
    };
    for (const auto& [text, written] : cases) {
        Json v;
        EXPECT_EQ(parse_json(text, v), "") << text;
        EXPECT_EQ(to_json(v), written) << text;
    }
}

TEST(DapJson, RefusesMalformedTexts) {
    const std::string cases[] = {
        "",
        "{",
        "[1,]",
        R"({"a":1,})",
        "01",
        "1.",
        "-",
        "1e",
        "+1",
        "1e999",
        "nul",
        "[1] 2",
        "{'a':1}",
        R"({"a" 1})",
        R"({1:2})",
        R"("\u12")",
        R"("\ud800")",
        R"("\udc00x")",
        R"("\x")",
        "\"a\x01\"",
        "\"\xFF\"",
        "\"\xC0\x80\"",
        "\"\xE2\x82\"",
        "\"open",
        "[1 2]",
        "\"\xED\"",
        "tru",
        "[",
    };
    for (const std::string& text : cases) {
        Json v;
        EXPECT_NE(parse_json(text, v), "") << "took: " << text;
    }
}

TEST(DapJson, NestingIsBounded) {
    const auto nested = [](int depth) {
        return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
    };
    Json v;
    EXPECT_EQ(parse_json(nested(JSON_MAX_DEPTH + 1), v), "");
    EXPECT_NE(parse_json(nested(JSON_MAX_DEPTH + 2), v), "");
    EXPECT_NE(parse_json(nested(1000000), v), "");  // refused, not a stack overflow
}

TEST(DapJson, WriterKeepsAnyBytesValid) {
    // A guest's output as it came: a stray byte becomes its Latin-1 character; a control byte
    // and DEL an escape; well-formed sequences pass unchanged.
    Json s = std::string(
        "a\xFF"
        "b\x7F\x1B\xC3\xA9\xE2\x82");
    const std::string text = to_json(s);
    EXPECT_EQ(text,
              "\"a\xC3\xBF"
              "b\\u007F\\u001B\xC3\xA9\xC3\xA2\xC2\x82\"");
    Json back;
    EXPECT_EQ(parse_json(text, back), "");
}

TEST(DapJson, MembersAreReadByTypeWithFallbacks) {
    Json v;
    ASSERT_EQ(parse_json(R"({"n":3,"s":"x","b":true,"o":{"k":[]}})", v), "");
    EXPECT_EQ(v.number_or("n", 0), 3);
    EXPECT_EQ(v.number_or("s", -1), -1);
    EXPECT_EQ(v.string_or("s", ""), "x");
    EXPECT_EQ(v.string_or("n", "none"), "none");
    EXPECT_TRUE(v.bool_or("b", false));
    EXPECT_EQ(v.get("missing"), nullptr);
    ASSERT_NE(v.get("o"), nullptr);
    EXPECT_TRUE(v.get("o")->get("k")->is_array());
    EXPECT_EQ(Json(5).get("k"), nullptr);
}

}  // namespace
}  // namespace virari::dbg
