/*
 * Checks the JSON helpers against exact expected text: shortest float forms, string quoting, the
 * writer in compact and indented styles, object reading, and folding JSON onto one line. Each
 * writer test chains begin, key, value and end calls and then compares text() with one literal.
 * Each reader test builds a JsonObjectReader from text, calls get() for the wanted fields and then
 * checks ok(), which holds any earlier failure.
 */
#include "mirel/base/json_writer.h"

#include <gtest/gtest.h>

#include "mirel/base/json_reader.h"

using mirel::JsonWriter;

// Floats print as the shortest text that gives the same value back, so 0.1f prints "0.1" and not
// its longer binary expansion; 1e21 and 1e-7 use exponent form, while 1e6 prints in full.
TEST(JsonWriter, FloatForms) {
    struct {
        float value;
        const char* text;
    } floats[] = {{0.1f, "0.1"},    {1000000.f, "1000000"}, {2.5f, "2.5"},
                  {0.f, "0"},       {-3.75f, "-3.75"},      {1e-7f, "1e-7"},
                  {1e21f, "1e+21"}, {123456.7f, "123456.7"}};
    for (const auto& f : floats) EXPECT_EQ(mirel::formatFloat32(f.value), f.text);
    struct {
        double value;
        const char* text;
    } doubles[] = {{0.1, "0.1"},
                   {1e6, "1000000"},
                   {12.345678, "12.345678"},
                   {1e-7, "1e-7"},
                   {1.0009765625, "1.0009765625"}};
    // 1.0009765625 is 1 + 2^-10, exactly representable, so all ten decimals must be printed.
    for (const auto& d : doubles) EXPECT_EQ(mirel::formatFloat64(d.value), d.text);
}

TEST(JsonWriter, EscapesAngleBracketsAmpersandAndControls) {
    EXPECT_EQ(mirel::jsonQuote("<a & b>"), R"("\u003ca \u0026 b\u003e")");
    EXPECT_EQ(mirel::jsonQuote("q\"\\\n\t\x01"), R"("q\"\\\n\t\u0001")");
    EXPECT_EQ(mirel::jsonQuote("中文"), "\"中文\"");
}

TEST(JsonWriter, IndentedNestedObjectsAndEmptyContainers) {
    // Indented style uses four spaces per depth and ": " after keys, while an empty object or
    // array stays "{}" or "[]" on one line.
    JsonWriter w(JsonWriter::Style::Indented);
    w.beginObject();
    w.key("code").value(std::int64_t{200});
    w.key("extra").beginObject().endObject();
    w.key("list").beginArray().value("a").value("b").endArray();
    w.key("none").beginArray().endArray();
    w.key("inner").beginObject().key("x").value(true).endObject();
    w.endObject();
    EXPECT_EQ(w.text(),
              "{\n"
              "    \"code\": 200,\n"
              "    \"extra\": {},\n"
              "    \"list\": [\n"
              "        \"a\",\n"
              "        \"b\"\n"
              "    ],\n"
              "    \"none\": [],\n"
              "    \"inner\": {\n"
              "        \"x\": true\n"
              "    }\n"
              "}");
}

TEST(JsonWriter, CompactHasNoBlanks) {
    JsonWriter w;
    // The default style writes no blanks at all, not even after colons or commas.
    w.beginObject().key("a").value(std::int64_t{1}).key("b").beginArray().value("x").endArray();
    w.key("c").null().endObject();
    EXPECT_EQ(w.text(), R"({"a":1,"b":["x"],"c":null})");
}

TEST(JsonWriter, RawValueIsReindentedWithoutTouchingStrings) {
    JsonWriter w(JsonWriter::Style::Indented);
    // raw() re-indents the inserted JSON to the current depth; the commas, braces and colon inside
    // the string "x, {y}: z" must stay untouched.
    w.beginObject().key("data").raw(R"({"a": [1, 2],"s":"x, {y}: z","e":{}})").endObject();
    EXPECT_EQ(w.text(),
              "{\n"
              "    \"data\": {\n"
              "        \"a\": [\n"
              "            1,\n"
              "            2\n"
              "        ],\n"
              "        \"s\": \"x, {y}: z\",\n"
              "        \"e\": {}\n"
              "    }\n"
              "}");
}

TEST(JsonReader, MatchesKeysIgnoringCaseAndFailsOnWrongTypes) {
    // "Ip" finds "IP", so key matching ignores case, and a key nobody asks for, such as "Extra",
    // is no error.
    mirel::JsonObjectReader r(R"({"IP":"1.2.3.4","port":"443","pingcount":3,"Extra":1})");
    std::string ip, port;
    std::int64_t count = 0;
    r.get("Ip", ip);
    r.get("Port", port);
    r.get("PingCount", count);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(ip, "1.2.3.4");
    EXPECT_EQ(port, "443");
    EXPECT_EQ(count, 3);

    // A number where a string is asked for fails rather than being converted.
    mirel::JsonObjectReader wrong(R"({"Port":443})");
    wrong.get("Port", port);
    EXPECT_FALSE(wrong.ok());

    // With two keys differing only in case, the exact-case one wins.
    mirel::JsonObjectReader exact(R"({"port":"a","Port":"b"})");
    exact.get("Port", port);
    EXPECT_EQ(port, "b");
}

TEST(JsonReader, RejectsBadTextAndOutOfRangeIntegers) {
    EXPECT_FALSE(mirel::JsonObjectReader("{").ok());
    EXPECT_FALSE(mirel::JsonObjectReader("[1]").ok());
    // 4294967296 is 2^32, one past the uint32 maximum; 1.5 is not whole; -1 is negative for an
    // unsigned target. Each later case gets its own reader so each failure is seen alone.
    mirel::JsonObjectReader r(R"({"a":4294967296,"b":1.5,"c":-1})");
    std::uint32_t a = 0;
    r.get("a", a);
    EXPECT_FALSE(r.ok());
    mirel::JsonObjectReader r2(R"({"b":1.5})");
    std::int64_t b = 0;
    r2.get("b", b);
    EXPECT_FALSE(r2.ok());
    mirel::JsonObjectReader r3(R"({"c":-1})");
    std::uint32_t c = 0;
    r3.get("c", c);
    EXPECT_FALSE(r3.ok());
}

TEST(JsonWriter, RawSurvivesUnbalancedText) {
    JsonWriter w(JsonWriter::Style::Indented);
    // Seven bytes, with an embedded NUL and extra closers; the output must still hold the leading
    // balanced "{}".
    w.beginObject().key("data").raw(std::string_view("{}}]\0]]", 7)).endObject();
    EXPECT_NE(w.text().find("\"data\": {}"), std::string::npos) << w.text();
}

// A JSON text for a log line: the line breaks and the indentation around them
// go, strings and every other blank stay, so one event is one line.
TEST(JsonOnOneLine, ChangesOnlyTheLineBreaksOutsideStrings) {
    const struct {
        const char* what;
        const char* json;
        const char* oneLine;
    } cases[] = {
        {"an indented reply",
         "{\n    \"code\": 200,\n    \"message\": \"ok\",\n    \"extra\": {\n        "
         "\"routeEntries\": [\n            \"10.0.0.0/8\",\n            \"169.254.201.201/32\"\n"
         "        ],\n        \"empty\": {}\n    }\n}",
         R"({"code": 200, "message": "ok", "extra": {"routeEntries": ["10.0.0.0/8", )"
         R"("169.254.201.201/32"], "empty": {}}})"},
        {"compact", R"({"a":1,"b":[2,3]})", R"({"a":1,"b":[2,3]})"},
        {"strings keep their blanks and escapes",
         "{\r\n  \"a\": \"x \\\"}\\n\\r  y\",\r\n\t\"b\": \"{\\\\\"\r\n}",
         R"({"a": "x \"}\n\r  y", "b": "{\\"})"},
        {"blanks before a line break", "[1,   \n  2   \n]", "[1, 2]"},
        {"no JSON", "line one\n  line two", "line one line two"},
        {"empty", "", ""},
    };
    // Outside strings, a line break with the blanks around it becomes one space, or nothing right
    // after an opening bracket or before a closing one.
    for (const auto& c : cases) EXPECT_EQ(mirel::jsonOnOneLine(c.json), c.oneLine) << c.what;
}
