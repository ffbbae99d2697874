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
