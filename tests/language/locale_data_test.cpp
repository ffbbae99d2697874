/*
 * Checks the locale lookups against the locale data: a preview carries a territory name, a sample
 * date and a sample amount, and the parts can be empty independently of each other. Codes the data
 * does not know must not borrow values from another locale, and the display-name lookup answers
 * them with nullopt rather than a made-up name.
 */
#include <gtest/gtest.h>

#include "pages/language/locale_data.hpp"

using localedata::english_display_name;
using localedata::preview;

TEST(LocaleData, TurkishPreviewComesFromTheLocaleData) {
    auto p = preview("tr_TR");
    EXPECT_EQ(p.country_name, "Türkiye");
    EXPECT_EQ(p.date_str, "1 Kas 2025");
    // Number and symbol are searched for separately, so the test does not depend on which side the
    // symbol stands or what kind of space separates them.
    EXPECT_NE(p.currency_str.find("100,00"), std::string::npos) << p.currency_str;
    EXPECT_NE(p.currency_str.find("₺"), std::string::npos) << p.currency_str;

    auto cy = preview("tr_CY");
    EXPECT_EQ(cy.country_name, "Kıbrıs");
    EXPECT_EQ(cy.date_str, "1 Kas 2025");
    EXPECT_NE(cy.currency_str.find("€"), std::string::npos) << cy.currency_str;
}

TEST(LocaleData, UnknownOrOddLocalesGiveTheNeutralPreview) {
    struct Case {
        const char* code;
        const char* name;
        bool has_date;
    } cases[] = {
        {"tp_TP", "TP", false},         // unknown to the data: no silent root fallback
        {"xx_YY", "YY", false},
        {"eo", "", true},               // no territory: no name, no currency
        {"sr_RS@latin", "RS@latin", true},
    };
    for (const auto& c : cases) {
        auto p = preview(c.code);
        // Where the data has no name, what follows the underscore is expected, modifier included:
        // sr_RS@latin gives RS@latin.
        EXPECT_EQ(p.country_name, c.name) << c.code;
        EXPECT_EQ(!p.date_str.empty(), c.has_date) << c.code << " " << p.date_str;
        EXPECT_EQ(p.currency_str, "") << c.code;
    }
}

TEST(LocaleData, TerritoryWithoutCurrentCurrencyShowsTheDateAlone) {
    auto p = preview("en_AQ");  // Antarctica has no currency of its own
    EXPECT_EQ(p.country_name, "Antarctica");
    EXPECT_FALSE(p.date_str.empty());
    EXPECT_EQ(p.currency_str, "");
}

TEST(LocaleData, EnglishDisplayNames) {
    EXPECT_EQ(english_display_name("en_US"), "English (United States)");
    EXPECT_EQ(english_display_name("pt"), "Portuguese");
    EXPECT_EQ(english_display_name("pt_BR"), "Portuguese (Brazil)");
    EXPECT_EQ(english_display_name("tp_TP"), std::nullopt);
    EXPECT_EQ(english_display_name("not a locale!"), std::nullopt);
}
