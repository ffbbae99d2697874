// The embedded terminal widget on its own: a child on its own
// pseudo-terminal, its wait status on exit, and failures to start.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <glibmm/error.h>
#include <gtkmm/window.h>

#include "page_env.hpp"
#include "shell/embedded_terminal.hpp"

using namespace hwtest;
using namespace std::chrono_literals;

namespace {

// Runs real child processes in the terminal widget inside a window and watches how they end. Each
// exit reported by the widget puts its status in exits, so a test starts a child, lets the main
// loop run until a status arrives, and then looks at it, the text or the files left behind. An
// empty exits after a wait means that no exit was reported. Tests that destroy the widget set term
// to null, as the window owned it.
class Terminal : public ::testing::Test {
protected:
    PageEnv env;
    Gtk::Window win;
    EmbeddedTerminal* term = Gtk::make_managed<EmbeddedTerminal>();
    std::vector<int> exits;

    // The handler is connected before a test can start a child, so no exit is missed.
    void SetUp() override {
        win.add(*term);
        term->signal_child_exited().connect([this](int status) { exits.push_back(status); });
        win.show_all();
        settle();
    }
};

TEST_F(Terminal, AShellLineRunsAndItsStatusArrives) {
    const int pid = term->run_command_line("echo \"out:$((6 * 7))\"; [ -t 0 ] && echo tty; exit 3");
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return !exits.empty(); }));
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_TRUE(WIFEXITED(exits[0]));
    EXPECT_EQ(WEXITSTATUS(exits[0]), 3);
    // The exit can be reported before the last output has been read, so the text gets its own
    // wait. "tty" is printed last and only if standard input is a terminal.
    ASSERT_TRUE(wait_until([&] { return term->text().find("tty") != std::string::npos; }, 5s)) << term->text();
    EXPECT_NE(term->text().find("out:42"), std::string::npos) << term->text();
}

TEST_F(Terminal, ArgvIsLookedUpOnPathAndRunsInTheFolderGiven) {
    env.stubs.script("sudo", "pwd >> \"$PELLUM_STUB_DIR/where\"\n");
    term->spawn({"sudo", "true"}, env.cwd.path());
    ASSERT_TRUE(wait_until([&] { return !exits.empty(); }));
    EXPECT_EQ(exits[0], 0);
    EXPECT_EQ(pellum::test::read_text(env.stubs.path() + "/where"), env.cwd.path() + "\n");
    EXPECT_EQ(env.stubs.calls_of("sudo"), (std::vector<std::vector<std::string>>{{"sudo", "true"}}));
}

TEST_F(Terminal, WhatCannotStartThrowsAndNeverExits) {
    EXPECT_THROW(term->spawn({"/nonexistent/program"}), Glib::Error);
    EXPECT_THROW(term->spawn({"no-such-command-here"}), Glib::Error);
    // An empty argument list is refused with a different exception type from a failed start.
    EXPECT_THROW(term->spawn({}), std::runtime_error);
    EXPECT_THROW(term->spawn({"/bin/true"}, "/nonexistent-folder"), Glib::Error);
    // Gives a late exit signal time to show up before exits is checked.
    pellum::test::iterate_for(200ms);
    EXPECT_TRUE(exits.empty());
}

TEST_F(Terminal, GoingAwayWhileTheChildRunsIsSafe) {
    term->run_command_line("sleep 30");
    settle();
    win.remove();
    term = nullptr;
    pellum::test::iterate_for(300ms);
    EXPECT_TRUE(exits.empty());
}

// Whether `pid` has ended: gone, or a zombie waiting to be reaped.
bool ended(int pid) {
    const std::string stat = pellum::test::read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The program name stands in parentheses and may itself hold spaces or a ")", so the last one
    // counts. In "123 (sh) Z" it is at 7 and the state at 9.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// A terminal that goes while its child runs takes the child, and whatever
// the child started, with it, even a child that ignores the hang-up.
TEST_F(Terminal, ItsChildAndWhatItStartedEndWithIt) {
    const std::string grandchild_file = env.cwd.path() + "/grandchild";
    // An ignored signal stays ignored in children, so the sleep is deaf to the hang-up too.
    const int pid = term->run_command_line("trap '' HUP; sleep 300 & echo $! >'" + grandchild_file + "'; wait");
    ASSERT_TRUE(wait_until([&] { return !pellum::test::read_text(grandchild_file).empty(); }, 10s));
    const int grandchild = std::stoi(pellum::test::read_text(grandchild_file));
    ASSERT_FALSE(ended(pid));
    ASSERT_FALSE(ended(grandchild));
    gtk_widget_destroy(GTK_WIDGET(term->gobj()));
    term = nullptr;
    EXPECT_TRUE(wait_until([&] { return ended(pid) && ended(grandchild); }, 10s));
    EXPECT_TRUE(exits.empty());
}

}  // namespace
