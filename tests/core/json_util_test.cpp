/*
 * Pins the JSON helpers down to exact results: short texts go through parse_json or the library's
 * own parse, and the tests compare the value, the exception type or the text that dump_pretty
 * writes. Fields of JsonRead change the reading for a single call. Limits on depth and on written
 * size are tried on both sides of their edge.
 */
#include <gtest/gtest.h>

#include "core/json_util.hpp"

using pellum::ordered_json;

TEST(JsonUtil, Truthiness) {
    // Strings and containers go by emptiness, not content: the string "false" and the list [0]
    // both count as set, while numbers count as set unless they are zero.
    struct Case {
        const char* json;
        bool set;
    } cases[] = {
        {"true", true},  {"false", false}, {"null", false}, {"0", false},    {"0.0", false},
        {"1", true},     {"-3", true},     {"0.5", true},   {"\"\"", false}, {"\"false\"", true},
        {"[]", false},   {"[0]", true},    {"{}", false},   {"{\"a\":0}", true},
    };
    for (const auto& c : cases) EXPECT_EQ(pellum::is_truthy(ordered_json::parse(c.json)), c.set) << c.json;
    auto obj = ordered_json::parse(R"({"a": true, "b": 0})");
    EXPECT_TRUE(pellum::is_set(obj, "a"));
    EXPECT_FALSE(pellum::is_set(obj, "b"));
    EXPECT_FALSE(pellum::is_set(obj, "missing"));
    // Asking for a key in something that is not an object must answer false, not throw.
    EXPECT_FALSE(pellum::is_set(ordered_json::parse("[1]"), "a"));
}

TEST(JsonUtil, WrittenFormKeepsOrderIndentAndNoFinalNewline) {
    auto rec = ordered_json::parse(R"({"zeta": 1, "hw_test_done": true, "nested": {"k": [1, 2]}, "name": "Ürkü"})");
    rec["oobe_done"] = true;
    EXPECT_EQ(pellum::dump_pretty(rec),
              "{\n    \"zeta\": 1,\n    \"hw_test_done\": true,\n    \"nested\": {\n        \"k\": [\n            1,\n"
              "            2\n        ]\n    },\n    \"name\": \"\\u00dcrk\\u00fc\",\n    \"oobe_done\": true\n}");
    EXPECT_EQ(pellum::dump_pretty(ordered_json::object()), "{}");
}

TEST(JsonUtil, ParseRefusesNestingPastTheBoundBeforeBuildingIt) {
    // The depth is the number of opening brackets, so nested(2) gives "[[]]".
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(pellum::parse_json(nested(pellum::kJsonMaxDepth)));
    EXPECT_THROW(pellum::parse_json(nested(pellum::kJsonMaxDepth + 1)), pellum::JsonTooDeep);
    // Far past any stack: refused, not a crash.
    EXPECT_THROW(pellum::parse_json(std::string(1'000'000, '[')), pellum::JsonTooDeep);
    std::string objects;
    // Objects count towards the same bound as arrays. This case needs kJsonMaxDepth below 300,
    // while the 200 levels parsed with default options in AWrittenFormPastItsBoundIsRefusedEarly
    // need it to be at least 200.
    for (int i = 0; i < 300; ++i) objects += "{\"a\":";
    EXPECT_THROW(pellum::parse_json(objects + "1" + std::string(300, '}')), pellum::JsonTooDeep);
    EXPECT_NO_THROW(pellum::parse_json(nested(1000), {.max_depth = 1000}));
    EXPECT_THROW(pellum::parse_json("[1,", {}), ordered_json::parse_error);
    // A lone 0xff byte is never valid UTF-8, so it fails as malformed text.
    EXPECT_THROW(pellum::parse_json("\"\xff\"", {}), ordered_json::parse_error);
}

TEST(JsonUtil, ExactIntegersComeBackAsRead) {
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit integer, so a reading
    // into native integers could not hold it.
    const std::string text = R"({"big": 123456789012345678901234567890, "neg": -98765432109876543210987, "f": 1.5,)"
                             R"( "small": 7, "list": [18446744073709551616]})";
    auto kept = pellum::parse_json(text, {.exact_integers = true});
    EXPECT_EQ(pellum::dump_pretty(kept),
              "{\n    \"big\": 123456789012345678901234567890,\n    \"neg\": -98765432109876543210987,\n"
              "    \"f\": 1.5,\n    \"small\": 7,\n    \"list\": [\n        18446744073709551616\n    ]\n}");
    // An integer that fits must still compare as a number with the option on.
    EXPECT_EQ(kept["small"], 7);
    // Without the option the library's own reading stands.
    EXPECT_TRUE(pellum::parse_json(text)["big"].is_number_float());
}

TEST(JsonUtil, ANumberTooLargeForADoubleIsAParseError) {
    // Callers catch parse_error and name their file; the library's own
    // out_of_range would pass them by.
    const std::string huge_integer = "[" + std::string(400, '9') + "]";
    for (const std::string text : {"1e400", "[-1E+400]", "{\"a\": 2e308}", huge_integer.c_str()}) {
        EXPECT_THROW(pellum::parse_json(text), ordered_json::parse_error) << text;
        EXPECT_THROW(pellum::parse_json(text, {.exact_integers = true}), ordered_json::parse_error) << text;
    }
    try {
        pellum::parse_json("[1e400]");
        FAIL();
    } catch (const ordered_json::parse_error& e) {
        EXPECT_NE(std::string(e.what()).find("number overflow parsing '1e400'"), std::string::npos) << e.what();
    }
}

TEST(JsonUtil, OverflowAsNullReadsEveryOtherValueAsItStands) {
    const pellum::JsonRead how{.overflow_as_null = true};
    // What decides is the value, not the exponent alone: 18e307 is 1.8e308 and just overflows,
    // 17e307 still fits, and 0.001e312 is 1e309 and becomes null despite its small leading digits.
    struct Case {
        std::string text;
        ordered_json want;
    } cases[] = {
        {"1e400", nullptr},
        {R"({"a": 1e400, "b": -1E+400, "c": 18e307, "d": 17e307, "e": 0.001e312})",
         {{"a", nullptr}, {"b", nullptr}, {"c", nullptr}, {"d", 17e307}, {"e", nullptr}}},
        // Too small only rounds towards zero; zero with any exponent is zero.
        {"[1e-400, 0e999999, 0.0E400, -0.5e-330]", {0.0, 0.0, 0.0, -0.0}},
        {"[" + std::string(400, '9') + ", 1" + std::string(20, '0') + "]", {nullptr, 1e20}},
        // Strings keep their text, escaped quotes included.
        {R"(["1e400", "a\"1e400", "\\", 1e400])", {"1e400", "a\"1e400", "\\", nullptr}},
        {"[1.5, -2, 3e2, 123456789012]", {1.5, -2, 300.0, 123456789012}},
    };
    // The comparison takes -0.0 and 0.0 as equal, so the sign of a value rounded to zero is not
    // checked.
    for (const auto& c : cases) EXPECT_EQ(pellum::parse_json(c.text, how), c.want) << c.text;
    // Malformed text stays malformed.
    for (const char* bad : {"[1e]", "[1e400", "[--1e400]", "[1.e400]", "{\"a\": 1e400 1}"})
        EXPECT_THROW(pellum::parse_json(bad, how), ordered_json::parse_error) << bad;
}

TEST(JsonUtil, AWrittenFormPastItsBoundIsRefusedEarly) {
    // Wide at every level of a deep nest: the indentation makes the written
    // form grow with depth times width.
    std::string text;
    // Each round adds 21 characters, so the finished text has 200 * 21 + 1 + 200 = 4401.
    for (int i = 0; i < 200; ++i) text += "[0,0,0,0,0,0,0,0,0,0,";
    text += "0" + std::string(200, ']');
    const ordered_json v = pellum::parse_json(text);
    const std::string whole = pellum::dump_pretty(v, 4);
    ASSERT_GT(whole.size(), 100 * text.size());
    // The bound is inclusive: a form of exactly that size passes, and one byte less throws.
    EXPECT_EQ(pellum::dump_pretty(v, 4, whole.size()), whole);
    EXPECT_THROW(pellum::dump_pretty(v, 4, whole.size() - 1), pellum::JsonTooLarge);
    EXPECT_THROW(pellum::dump_pretty(v, 4, pellum::rewrite_bound(text.size(), v)), pellum::JsonTooLarge);
    EXPECT_EQ(pellum::rewrite_bound(1000, ordered_json(1)), 4000u + 65536u);
    // The third argument is the indent. With 2 here, the nested value adds 2 * 2 * 3 = 12 to the
    // 69536 that a bare number gets.
    EXPECT_EQ(pellum::rewrite_bound(1000, pellum::parse_json("[[1], 2]"), 2), 4000u + 65536u + 2u * 2 * 3);
    // An ordinary record stays far inside its bound, and so does a deep but
    // narrow one.
    const ordered_json rec = pellum::parse_json(R"({"hw_test_done": true, "list": [1, 2, {"k": "v"}]})");
    EXPECT_EQ(pellum::dump_pretty(rec, 4, pellum::rewrite_bound(60, rec)), pellum::dump_pretty(rec, 4));
    // The chain has 2000 characters but is written as nearly 4 million, almost all indentation.
    // Four times the text plus 65536 would be only 73536, so the bound must grow with depth for
    // this to pass.
    const std::string chain = std::string(1000, '[') + std::string(1000, ']');
    const ordered_json narrow = pellum::parse_json(chain, {.max_depth = 1000});
    EXPECT_EQ(pellum::dump_pretty(narrow, 4, pellum::rewrite_bound(chain.size(), narrow)), pellum::dump_pretty(narrow, 4));
    // The bound also holds for a single value without any indentation: 13 characters and two
    // quotes make 15, past 5.
    EXPECT_THROW(pellum::dump_pretty(ordered_json("a long string"), 4, 5), pellum::JsonTooLarge);
}
