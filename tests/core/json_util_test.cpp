#include <gtest/gtest.h>

#include "core/json_util.hpp"

using pellum::ordered_json;

TEST(JsonUtil, Truthiness) {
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
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(pellum::parse_json(nested(pellum::kJsonMaxDepth)));
    EXPECT_THROW(pellum::parse_json(nested(pellum::kJsonMaxDepth + 1)), pellum::JsonTooDeep);
    // Far past any stack: refused, not a crash.
    EXPECT_THROW(pellum::parse_json(std::string(1'000'000, '[')), pellum::JsonTooDeep);
    std::string objects;
    for (int i = 0; i < 300; ++i) objects += "{\"a\":";
    EXPECT_THROW(pellum::parse_json(objects + "1" + std::string(300, '}')), pellum::JsonTooDeep);
    EXPECT_NO_THROW(pellum::parse_json(nested(1000), {.max_depth = 1000}));
    EXPECT_THROW(pellum::parse_json("[1,", {}), ordered_json::parse_error);
    EXPECT_THROW(pellum::parse_json("\"\xff\"", {}), ordered_json::parse_error);
}

TEST(JsonUtil, ExactIntegersComeBackAsRead) {
    const std::string text = R"({"big": 123456789012345678901234567890, "neg": -98765432109876543210987, "f": 1.5,)"
                             R"( "small": 7, "list": [18446744073709551616]})";
    auto kept = pellum::parse_json(text, {.exact_integers = true});
    EXPECT_EQ(pellum::dump_pretty(kept),
              "{\n    \"big\": 123456789012345678901234567890,\n    \"neg\": -98765432109876543210987,\n"
              "    \"f\": 1.5,\n    \"small\": 7,\n    \"list\": [\n        18446744073709551616\n    ]\n}");
    EXPECT_EQ(kept["small"], 7);
    // Without the option the library's own reading stands.
    EXPECT_TRUE(pellum::parse_json(text)["big"].is_number_float());
}
