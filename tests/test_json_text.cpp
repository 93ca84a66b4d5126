// JSON text of the run record and of --describe: strings of any bytes and
// numbers that read back exactly.
#include "json_text.h"
#include "json_value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>

TEST(JsonText, StringsEscapeWhatJsonNeedsAndKeepEveryByte) {
    struct Case {
        const char* name;
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "out.arf", "\"out.arf\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line end, tab, return", "a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        {"other control characters", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"two-byte UTF-8 kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"three- and four-byte UTF-8 kept", "\xe2\x82\xac \xf0\x9f\x94\xad", "\"\xe2\x82\xac \xf0\x9f\x94\xad\""},
        {"a Latin-1 byte", "caf\xe9.pha", "\"caf\\u00E9.pha\""},
        {"overlong form", "\xc0\xaf", "\"\\u00C0\\u00AF\""},
        {"surrogate", "\xed\xa0\x80", "\"\\u00ED\\u00A0\\u0080\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},
        {"sequence cut at the end", "x\xe2\x82", "\"x\\u00E2\\u0082\""},
        {"continuation byte alone", "\x80y", "\"\\u0080y\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.text), c.json);
        // Every text reads back: as itself when it is UTF-8, else with each
        // stray byte as the character of its number.
        EXPECT_NO_THROW(parseJson(jsonString(c.text)));
    }
    // Read back, the stray byte becomes the character of its number, which parseJson returns as
    // that character's two-byte UTF-8 form.
    EXPECT_EQ(parseJson(jsonString("caf\xe9")).text, "caf\xc3\xa9");
    EXPECT_EQ(parseJson(jsonString("a\"\\\n\x01")).text, "a\"\\\n\x01");
}

// Numbers use the fewest digits that read back to the same double. Whole values up to 1e15 print
// plainly, larger and small ones in exponent form with a sign and at least two exponent digits,
// and NaN and both infinities print as null because JSON has no token for them.
TEST(JsonText, NumbersAreShortestAndReadBackExactly) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"}, {-1.0, "-1"}, {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"},
        {100.0, "100"}, {-1.5e15, "-1500000000000000"}, {1e15, "1000000000000000"}, {1e16, "1e+16"},
        {1e-5, "1e-05"}, {1e300, "1e+300"}, {-2.5e-308, "-2.5e-308"}, {DBL_MAX, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"}, {HUGE_VAL, "null"}, {-HUGE_VAL, "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(jsonNumber(value), text) << value;
    // The digits are the shortest for the float itself, so 0.3f prints as 0.3 and not as its
    // longer double expansion.
    EXPECT_EQ(jsonFloat(0.3f), "0.3");
    EXPECT_EQ(jsonFloat(16777216.0f), "16777216");
    EXPECT_EQ(jsonFloat(10.0f), "10");
    EXPECT_EQ(jsonFloat(FLT_MAX), "3.4028235e+38");
    EXPECT_EQ(jsonFloat(std::numeric_limits<float>::infinity()), "null");

    std::mt19937_64 random(27);
    std::uniform_real_distribution<double> exponent(-300, 300);
    for (int i = 0; i < 2000; ++i) {
        // Magnitudes spread from 1e-300 to 1e300 with alternating signs; each double must parse
        // back identically, and its float conversion, when finite, must read back through strtof.
        const double value = std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
        EXPECT_EQ(parseJson(jsonNumber(value)).number, value);
        const float single = static_cast<float>(value);
        if (std::isfinite(single)) {
            EXPECT_EQ(std::strtof(jsonFloat(single).c_str(), nullptr), single);
        }
    }
}

TEST(JsonText, ObjectsKeepTheirMembersInOrder) {
    JsonObject object;
    // Each builder call returns the object, so calls chain; members appear in call order, and
    // textOrNull with nullptr writes null.
    object.text("kind", "note").integer("rows", 3).number("peak", 0.5).boolean("ok", false).textOrNull("marker", nullptr);
    // raw inserts text that is already JSON without escaping it; jsonTextMembers keeps the given
    // order, b before a, and escapes each value.
    object.raw("values", jsonTextMembers({{"b", "1"}, {"a", "x\"y"}}));
    object.raw("list", jsonStrings({"p", "q"})).raw("none", jsonArray({}));
    EXPECT_EQ(object.str(),
              "{\"kind\":\"note\",\"rows\":3,\"peak\":0.5,\"ok\":false,\"marker\":null,"
              "\"values\":{\"b\":\"1\",\"a\":\"x\\\"y\"},\"list\":[\"p\",\"q\"],\"none\":[]}");
    // A NaN inside a list becomes null, as it does for a single number.
    EXPECT_EQ(jsonNumbers({1.5, std::nan("")}), "[1.5,null]");
}
