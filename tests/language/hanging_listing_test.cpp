// A `locale -a` that never answers: the language page still comes, within
// the listing's time-out, with the rows of a failed listing (nothing marked
// installed), whether the answer was asked early or by the page itself.
#include <gtest/gtest.h>

#include <chrono>

#include <gtkmm/listbox.h>

#include "lang_env.hpp"
#include "pages/language/early_answers.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"

using langtest::LangEnv;

TEST(HangingLocaleListing, ThePageComesWithNothingInstalled) {
    using Clock = std::chrono::steady_clock;
    for (const bool early : {false, true}) {
        LangEnv env;
        env.apt_packages({"language-pack-de", "language-pack-tr"});
        env.generated_locales({"de_DE.utf8", "tr_TR.utf8"});
        env.stubs.sleep("locale", 40);
        const auto t0 = Clock::now();
        if (early) early_answers::start_first_pages();
        auto pages = env.make_pages();
        // The time-out is a few seconds; the stand-in would hang for 40.
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20)) << "early " << early;
        const auto rows = pages->language().lang_list->get_children();
        ASSERT_EQ(rows.size(), 2u) << "early " << early;
        for (Gtk::Widget* w : rows) {
            auto* row = dynamic_cast<LangRow*>(w);
            ASSERT_NE(row, nullptr);
            EXPECT_FALSE(row->is_installed) << row->lang_code;
        }
    }
}
