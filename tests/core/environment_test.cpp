/*
 * Checks that set_env and unset_env are seen both by get_env and by children that run starts, that
 * set_c_locale reports its outcome, and that environment_snapshot yields whole entries while
 * another thread edits the variables. The tests share the environment of one process, so names set
 * here are removed again before their test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <string>
#include <thread>

#include "core/environment.hpp"
#include "core/process.hpp"

TEST(Environment, ChangesReachChildrenAndExtrasLieOverThem) {
    pellum::set_env("PELLUM_ENV_A", "one");
    pellum::set_env("PELLUM_ENV_B", "two");
    pellum::RunOptions o;
    // PELLUM_ENV_B is also set to "two" in our own environment, so "over" in the child's output
    // proves that the extra entry wins.
    o.env = {"PELLUM_ENV_B=over"};
    auto r = pellum::run({"sh", "-c", "printf '%s|%s|%s' \"$PELLUM_ENV_A\" \"$PELLUM_ENV_B\" \"${PELLUM_ENV_C-unset}\""}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "one|over|unset");
    EXPECT_EQ(pellum::get_env("PELLUM_ENV_A"), "one");
    pellum::unset_env("PELLUM_ENV_A");
    pellum::unset_env("PELLUM_ENV_B");
    EXPECT_EQ(pellum::get_env("PELLUM_ENV_A"), std::nullopt);
    r = pellum::run({"sh", "-c", "printf '%s' \"${PELLUM_ENV_A-unset}\""});
    EXPECT_EQ(r.out, "unset");
}

TEST(Environment, LocaleChangeTellsSuccess) {
    EXPECT_FALSE(pellum::set_c_locale(LC_ALL, "xx_NO.SUCH-LOCALE"));
    EXPECT_TRUE(pellum::set_c_locale(LC_ALL, "C"));
}

TEST(Environment, ChangesWhileAnotherThreadCopiesItForChildren) {
    // Many new names make setenv grow (and move) the environment array
    // while the other thread walks it; each copy must be whole.
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 200; ++i) pellum::set_env("PELLUM_STRESS_" + std::to_string(i), std::string(32, 'v'));
            for (int i = 0; i < 200; ++i) pellum::unset_env("PELLUM_STRESS_" + std::to_string(i));
        }
        done = true;
    });
    size_t copies = 0;
    bool whole = true;
    while (!done) {
        // A stress name may be absent, since the other thread keeps removing them. Only one that
        // is present with a value other than 32 v's counts as torn.
        for (const auto& entry : pellum::environment_snapshot())
            if (entry.rfind("PELLUM_STRESS_", 0) == 0 && entry.substr(entry.find('=') + 1) != std::string(32, 'v'))
                whole = false;
        ++copies;
    }
    changer.join();
    EXPECT_TRUE(whole);
    EXPECT_GT(copies, 0u);
}
