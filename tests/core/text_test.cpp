/*
 * Pins down the exact results of pellum's text helpers: ASCII case mapping, placeholder filling,
 * trimming, line splitting, value rendering and character-based cutting. Expected values are
 * literal strings, so a change in quoting or suffix wording fails here. The tests share no data,
 * but the process locale is global, and the first test changes it.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "core/text.hpp"

using pellum::fill_placeholders;

TEST(Text, AsciiCaseMappingIgnoresTheProcessLocale) {
    // Under tr_TR a locale-aware mapping turns "I" into a dotless i.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(pellum::ascii_lower("VIRTUALBOX Inc"), "virtualbox inc");
    EXPECT_EQ(pellum::ascii_upper("zh-hans"), "ZH-HANS");
    EXPECT_EQ(pellum::ascii_lower("Ä"), "Ä");  // non-ASCII bytes untouched
    // Puts the locale back so that later tests in this process do not run under the Turkish one.
    std::setlocale(LC_ALL, "C");
}

TEST(Text, FillPlaceholders) {
    // Doubled braces give one literal brace, so "{{{lang}}}" reads as "{{", "{lang}", "}}".
    // Unknown, empty or unclosed fields stay as written, and an unclosed brace does not stop a
    // later field from being filled.
    struct Case {
        const char* tmpl;
        const char* want;
    } cases[] = {
        {"{lang} is {count}% done", "Türkçe is 42% done"},
        {"no fields", "no fields"},
        {"{unknown} stays", "{unknown} stays"},
        {"open {lang", "open {lang"},
        {"{{lang}} literal", "{lang} literal"},
        {"nested {{{lang}}}", "nested {Türkçe}"},
        {"{la{lang}", "{laTürkçe"},
        {"}", "}"},
        {"{}", "{}"},
        {"{lang}{count}", "Türkçe42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill_placeholders(c.tmpl, {{"lang", "Türkçe"}, {"count", "42"}}), c.want) << c.tmpl;
}

TEST(Text, TrimAndLines) {
    EXPECT_EQ(pellum::trim("  \t a b \r\n"), "a b");
    EXPECT_EQ(pellum::trim(""), "");
    auto lines = pellum::split_lines("a\nb\r\nc\rd");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
    // A blank line in the middle is kept, but the final newline adds no empty entry.
    EXPECT_EQ(pellum::split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Text, RenderedValuesForLogLines) {
    EXPECT_EQ(pellum::render_bool(true), "True");
    // An apostrophe in the text switches the quotes to double ones.
    EXPECT_EQ(pellum::render_list({"a", "it's", "x\ny"}), "['a', \"it's\", 'x\\ny']");
    EXPECT_EQ(pellum::render_list({}), "[]");
}

TEST(Text, Utf8PrefixNeverSplitsACharacter) {
    struct Case {
        const char* text;
        size_t max_chars;
        const char* want;
    } cases[] = {
        {"abc", 2, "ab"},       {"abc", 5, "abc"},          {"", 3, ""},
        {"\xc3\xbc" "ber", 1, "\xc3\xbc"}, {"\xe2\x82\xac\xe2\x82\xac", 1, "\xe2\x82\xac"},
        {"a\xf0\x9f\x98\x80" "b", 2, "a\xf0\x9f\x98\x80"}, {"abc", 0, ""},
        // Stray continuation bytes ride with the character before them.
        {"a\x80\x80" "b", 1, "a\x80\x80"},
        // ... but no more than four bytes make one character.
        {"a\x80\x80\x80\x80\x80" "b", 1, "a\x80\x80\x80"},
        {"a\x80\x80\x80\x80\x80" "b", 2, "a\x80\x80\x80\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(pellum::utf8_prefix(c.text, c.max_chars), c.want) << c.text;
    // A cut of N characters keeps at most 4 N bytes, whatever follows.
    const std::string flood = "A" + std::string(1 << 20, '\x80');
    // "A" takes three stray bytes, then 99 groups of four follow: 4 + 396 = 400.
    EXPECT_EQ(pellum::utf8_prefix(flood, 100).size(), 400u);
}

TEST(Text, LogExcerptKeepsWholeCharactersAndTellsTheSize) {
    EXPECT_EQ(pellum::log_excerpt("short", 10, false), "short");
    EXPECT_EQ(pellum::log_excerpt("short", 10, true), "'short'");
    EXPECT_EQ(pellum::log_excerpt("abcdef", 3, false), "abc... (cut, 6 bytes in all)");
    // The limit counts characters, while the reported size counts bytes of the whole input.
    EXPECT_EQ(pellum::log_excerpt("a\xc3\xbc" "bc", 2, true), "'a\xc3\xbc'... (cut, 5 bytes in all)");
    EXPECT_EQ(pellum::log_excerpt("", 0, false), "");
}
