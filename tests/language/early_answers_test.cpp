// An early run whose thread cannot start (a thread limit) is no answer that
// never comes: its taker runs the command itself.
#include <gtest/gtest.h>

#include "harness/thread_faults.hpp"
#include "pages/language/early_answers.hpp"

TEST(EarlyAnswers, ARunWhoseThreadCannotStartIsRunByItsTaker) {
    const std::vector<std::string> argv = {"printf", "the answer"};
    pellum::test::fail_std_thread_starts(1);
    early_answers::start(argv, {});
    EXPECT_EQ(pellum::test::pending_std_thread_failures(), 0);
    EXPECT_FALSE(early_answers::take_if_done(argv).has_value());
    EXPECT_EQ(early_answers::take_or_run(argv, {}).out, "the answer");
}
