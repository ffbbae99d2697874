/*
 * Checks the container that holds the setup pages: the order of its stack, what it records from
 * the environment, how it places its page area, and that it refuses a wrong set of pages. The
 * tests prepare a LangEnv first and then build the pages from it, because construction already
 * reads the environment. Expectations look at the state right after building, with no language
 * chosen. The last test replaces the closing step through PageSteps and expects construction to
 * end in a std::logic_error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "lang_env.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/language/language_step.hpp"
#include "pages/network/network_step.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;
using langtest::page_box;

namespace {
// Maps the null that std::getenv gives for an unset name to a visible marker, since a std::string
// can't be built from null.
std::string env_of(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}
}  // namespace

TEST(PageContainer, StackHoldsTheFifteenPagesInOrderAndShowsLang) {
    LangEnv env;
    auto pages = env.make_pages();
    const std::vector<std::string> names = {"lang",     "locale_variant", "lang_translation_notice", "lang_unsupported",
                                            "kbd",      "internet_connect", "lang_install",          "privacy",
                                            "live_env", "installer_wait",   "orbisk",                "orbisk_wait",
                                            "kde",      "theme",            "welcome"};
    auto children = pages->stack.get_children();
    // Guards the loop below, which indexes both lists with the same counter.
    ASSERT_EQ(children.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        Glib::Value<Glib::ustring> v;
        // The page name is a child property of the stack, not of the page, so it is read through
        // the C call. The value must be given its type before GTK can write into it.
        v.init(Glib::Value<Glib::ustring>::value_type());
        gtk_container_child_get_property(GTK_CONTAINER(pages->stack.gobj()), children[i]->gobj(), "name", v.gobj());
        EXPECT_EQ(v.get(), names[i]) << i;
    }
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang");
    EXPECT_EQ(pages->stack.get_transition_type(), Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
    EXPECT_EQ(pages->stack.get_transition_duration(), 240u);
    EXPECT_EQ(pages->get_spacing(), 16);
    EXPECT_EQ(pages->language().page_lang.get_spacing(), 12);
    EXPECT_EQ(pages->language().page_locale_variant.get_spacing(), 12);
    EXPECT_EQ(pages->keyboard().page_kbd.get_spacing(), 16);
    int w = 0, h = 0;
    // This is the minimum size the area asks for, not the size it was given, so it can be checked
    // without showing a window.
    pages->_stack_container.get_size_request(w, h);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 480);
    // Casting to a reference throws std::bad_cast if the step has another type, so no null check
    // is needed.
    auto& network = dynamic_cast<NetworkStep&>(pages->network());
    // No NetworkManager on the test's private system bus: no Wi-Fi device.
    EXPECT_FALSE(network.link.wireless_available);
    EXPECT_FALSE(pages->shared.will_install_lang);
    EXPECT_TRUE(pages->shared.lang_supported);
    EXPECT_EQ(pages->shared.after_lang_install_target, "kbd");
    EXPECT_EQ(pages->main_window, nullptr);
    EXPECT_EQ(pages->LANG_TO_KEYBOARD.size(), 71u);
    EXPECT_EQ(pages->LANG_TO_KEYBOARD.at("ja"), "jp");
    // Built on demand only.
    for (Gtk::Box* empty : {&pages->language().page_locale_variant, &pages->language().page_lang_translation_notice,
                            &pages->language().page_lang_unsupported, &page_box(*pages, "internet_connect"), &page_box(*pages, "lang_install")})
        EXPECT_TRUE(empty->get_children().empty());
    // Unlike the pages above, these have their content as soon as the container exists.
    for (Gtk::Box* built : {&page_box(*pages, "privacy"), &page_box(*pages, "welcome"), &page_box(*pages, "theme")})
        EXPECT_FALSE(built->get_children().empty());
}

TEST(PageContainer, RecordsTheSystemLanguageThenRunsInEnglish) {
    const std::pair<std::string, std::string> cases[] = {
        {"tr_TR.UTF-8", "tr_TR"}, {"", "en_US"}, {"C", "en_US"}, {"C.UTF-8", "en_US"},
        {".UTF-8", "en_US"},      {"POSIX", "POSIX"}, {"sr_RS.UTF-8@latin", "sr_RS"},
    };
    // The codeset and what follows it are cut off, so "sr_RS.UTF-8@latin" gives "sr_RS". An empty
    // name or "C" gives en_US, while "POSIX" is kept as it stands. Recording has to come before
    // LANG is switched to English, or each case would give en_US.
    for (const auto& [lang, recorded] : cases) {
        LangEnv env(lang);
        auto pages = env.make_pages();
        EXPECT_EQ(pages->shared.original_system_lang, recorded) << lang;
        EXPECT_EQ(env_of("LANG"), "en_US.UTF-8");
        EXPECT_EQ(env_of("LANGUAGE"), "en:en");
        EXPECT_EQ(pages->get_current_language(), "en_US");
    }
}

TEST(PageContainer, MissingTranslationDirectoryStillShowsLang) {
    LangEnv env;
    // Removed after the environment has set it up and before the pages look for it.
    std::filesystem::remove_all(env.cwd / "locales");
    auto pages = env.make_pages();
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang");
}

TEST(PageContainer, PageAreaStaysCentredAndUnstretchedInALargerWindow) {
    LangEnv env;
    auto pages = env.make_pages();
    Gtk::Window win;
    langtest::show_in_window(win, *pages, 1400, 1000);
    Gtk::Allocation outer = pages->get_allocation();
    Gtk::Allocation area = pages->_stack_container.get_allocation();
    // 768 x 480, or more only where a page's own content asks for more.
    int want_h = 480;
    for (Gtk::Widget* page : pages->stack.get_children()) {
        int min_h = 0, nat_h = 0;
        page->get_preferred_height(min_h, nat_h);
        // The tallest minimum among the pages decides, since the stack must have room for each of
        // them. With none above 480 the result stays 480.
        want_h = std::max(want_h, min_h);
    }
    // Makes sure there is spare room in both directions. Without it the centring checks could pass
    // with nothing to centre.
    ASSERT_GT(outer.get_width(), 768);
    ASSERT_GT(outer.get_height(), 480);
    EXPECT_EQ(area.get_width(), 768);
    EXPECT_EQ(area.get_height(), want_h);
    // Centred within the container (allocations are in window coordinates).
    EXPECT_NEAR(area.get_x() - outer.get_x(), (outer.get_width() - 768) / 2.0, 1.0);
    EXPECT_NEAR(area.get_y() - outer.get_y(), (outer.get_height() - want_h) / 2.0, 1.0);
    // The window is destroyed before the pages, being declared after them, so they are taken out
    // of it first.
    win.remove();
}

namespace {
// A closing step that registers one page too many or one too few.
class MisregisteringClosing : public ClosingStep {
public:
    // The extra page comes on top of what ClosingStep's constructor does, as the body runs after
    // it. An empty name adds nothing.
    MisregisteringClosing(PageHost& host, const std::string& extra) : ClosingStep(host) {
        if (!extra.empty()) host.add_page(extra, extra_);
    }

private:
    // Held as a member so that the widget exists by the time the constructor body hands it over.
    Gtk::Box extra_;
};

// Derives from the interface instead of ClosingStep and never touches the host, so its pages stay
// unregistered.
class SilentClosing : public ClosingSide {
public:
    void build_privacy_page() override {}
};
}  // namespace

TEST(PageContainer, EveryPageNameHasExactlyOneRegisteredPage) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ClosingSide>(PageHost&)> closing;
        const char* error;
    } cases[] = {
        {"a name the container does not know",
         [](PageHost& h) { return std::make_unique<MisregisteringClosing>(h, "bogus"); },
         "the page 'bogus' is no page of the container"},
        {"a name registered twice", [](PageHost& h) { return std::make_unique<MisregisteringClosing>(h, "kde"); },
         "the page 'kde' is registered twice"},
        {"pages nobody registered", [](PageHost&) { return std::make_unique<SilentClosing>(); },
         "no step registered the page 'privacy'"},
    };
    for (const auto& c : cases) {
        LangEnv env;
        PageSteps steps;
        // The other steps are left as PageSteps has them, so the error can be traced to this one.
        steps.closing = c.closing;
        try {
            env.make_pages(std::move(steps));
            // Reached when construction succeeded, which is the failure here.
            ADD_FAILURE() << c.what << ": built";
        } catch (const std::logic_error& e) {
            // Compares the characters, not the pointers, so the message must match exactly, page
            // name included.
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
    }
}
