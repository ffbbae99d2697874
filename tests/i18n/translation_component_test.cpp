// The translation component itself: each load of a language keeps its texts
// for the life of the process (str_tr's pointers stay valid), and loading
// the same files again, as every change of language back and forth does,
// keeps no second copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/harness.hpp"
#include "translation.h"

using pellum::test::TempDir;
using pellum::test::write_text;

namespace {

const char* load(const std::string& dir, const char* lang) {
    ::setenv("LANG", lang, 1);
    ::unsetenv("LANGUAGE");
    EXPECT_EQ(init_locale(dir.c_str()), 0);
    return str_tr("oobe.btn.next");
}

}  // namespace

TEST(TranslationComponent, ALanguageLoadedAgainIsTheTableKeptAndAChangedFileANewOne) {
    TempDir tmp;
    const std::string dir = tmp.path();
    write_text(dir + "/en_US.json", R"({"oobe.btn.next": "Next", "oobe.btn.back": "Back"})");
    write_text(dir + "/de_DE.json", R"({"oobe.btn.next": "Weiter"})");
    const char* german = load(dir, "de_DE.UTF-8");
    const char* english = load(dir, "en_US.UTF-8");
    EXPECT_STREQ(german, "Weiter");
    EXPECT_STREQ(english, "Next");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(load(dir, "de_DE.UTF-8"), german);
        EXPECT_STREQ(str_tr("oobe.btn.back"), "Back");  // the fallback, kept once too
        EXPECT_EQ(load(dir, "en_US.UTF-8"), english);
    }
    // A file that changed is a new table; what was handed out stays readable.
    write_text(dir + "/de_DE.json", R"({"oobe.btn.next": "Fortfahren"})");
    const char* changed = load(dir, "de_DE.UTF-8");
    EXPECT_STREQ(changed, "Fortfahren");
    EXPECT_STREQ(german, "Weiter");
    EXPECT_EQ(load(dir, "de_DE.UTF-8"), changed);
}
