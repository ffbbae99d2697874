// Each worker of the hardware-check page whose thread cannot start once (as
// under a thread limit): the page does not stay stuck on its screen, the
// start is tried again and the work gets done.
#include <gtest/gtest.h>

#include <functional>

#include <gtkmm/button.h>
#include <gtkmm/progressbar.h>

#include "harness/thread_faults.hpp"
#include "hwcheck/hw_test.hpp"
#include "page_env.hpp"
#include "shell/state_file.hpp"

using namespace hwtest;
using namespace std::chrono_literals;
using json = pellum::ordered_json;

// Makes the first thread start of four kinds of work fail and waits for the work to be done all
// the same. Each row's ask() prepares a page, arms one failure and triggers the work; done() then
// looks for a result that the finished work leaves behind, such as recorded stub calls or a
// widget. The failure has to be armed right before the triggering call, or another thread start
// would use it up.
TEST(WorkerStart, AWorkerThatCannotStartOnceIsStartedAgainAndItsWorkDone) {
    struct Case {
        const char* feature;
        // Makes the page and asks for the work, its first thread start failing.
        std::function<HwTest&(PageEnv&)> ask;
        std::function<bool(PageEnv&, HwTest&)> done;
    };
    const auto fail_next_start = [] { pellum::test::fail_std_thread_starts(1); };
    const Case cases[] = {
        {"default applications",
         [&](PageEnv& env) -> HwTest& {
             // Armed before the page is made, because making it is what starts this work.
             fail_next_start();
             return env.make_page();  // waits for the eleven runs
         },
         [](PageEnv& env, HwTest&) { return env.stubs.calls_of("pellum-mimemanager").size() == 11; }},
        {"hardware check",
         [&](PageEnv& env) -> HwTest& {
             HwTest& page = env.make_page();
             // Armed after make_page(), whose own worker would otherwise take the failure.
             fail_next_start();
             page.MakeSection2();
             return page;
         },
         [](PageEnv&, HwTest& page) { return page.details_summary != nullptr; }},
        {"driver installation",
         [&](PageEnv& env) -> HwTest& {
             CONFIG = json::object();
             HwTest& page = env.make_page();
             page.hw_check_report = json{{"disk_report", {{"status", 400}}},
                                         {"battery_report", {{"status", 0}, {"grade", "unknown"}}},
                                         {"driver_report", json::array({json{{"vendor", "nvidia"},
                                                                             {"recommended_driver", "nvidia-driver"},
                                                                             {"is_installed", false},
                                                                             {"drivers", {"nvidia-driver"}}}})},
                                         {"summary", json::object()}};
             // The screen has to exist before the failure is armed, since the button clicked below
             // is part of it.
             page.MakeSection3();
             fail_next_start();
             dynamic_cast<Gtk::Button*>(button(page, "oobe.hwtest.install_drivers"))->clicked();
             return page;
         },
         [](PageEnv& env, HwTest&) { return env.stubs.calls_of("sudo").size() == 1; }},
        {"restart countdown",
         [&](PageEnv& env) -> HwTest& {
             HwTest& page = env.make_page();
             fail_next_start();
             page.MakeSection5();
             return page;
         },
         [](PageEnv&, HwTest& page) { return page.progbar && page.progbar->get_show_text(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        PageEnv env;
        HwTest& page = c.ask(env);
        // Zero left means the failure was really used. Without this check a row that starts no
        // thread here could pass without testing a retry.
        EXPECT_EQ(pellum::test::pending_std_thread_failures(), 0) << "no thread start was asked";
        EXPECT_TRUE(wait_until([&] { return c.done(env, page); }, 20s));
        // Disarms a failure that was not used, so that it cannot hit the next row.
        pellum::test::fail_std_thread_starts(0);
    }
}
