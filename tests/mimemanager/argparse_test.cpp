/*
 * Checks an argument parser from outside, using a small tool with two commands. Each use calls
 * parser() for a fresh ArgParser, so nothing carries over between cases. The parse result tells
 * the outcomes apart: exit_status 0 with text in out is help, 2 with text in err is a usage error,
 * and an empty exit_status tells the caller to go on with command and values.
 */
#include <gtest/gtest.h>

#include "core/argparse.hpp"

using pellum::ArgParser;

namespace {

ArgParser parser() {
    ArgParser p("tool", "A tool", "Commands");
    // Commands are numbered in the order they are added: "list" is 0 and "set" is 1.
    // command_help(1) and the check on r.command rely on that.
    p.add_command("list", "List things");
    p.add_command("set", "Set a thing", {{"key", "The key"}, {"value", "The value"}});
    return p;
}

}  // namespace

TEST(ArgParser, HelpTextsHoldEverythingInOrder) {
    EXPECT_EQ(parser().help(),
              "usage: tool [-h] COMMAND ...\n\nA tool\n\nCommands:\n"
              "  list        List things\n"
              "  set         Set a thing\n\n"
              "options:\n"
              "  -h, --help  show this help message and exit\n");
    EXPECT_EQ(parser().command_help(1),
              "usage: tool set [-h] key value\n\nSet a thing\n\n"
              "positional arguments:\n"
              "  key         The key\n"
              "  value       The value\n\n"
              "options:\n"
              "  -h, --help  show this help message and exit\n");
}

TEST(ArgParser, HelpOptionWherever) {
    struct Case {
        std::vector<std::string> args;
        std::string out_starts;
    };
    // Help wins over other complaints: "set a --help" lacks a value and "set a b c -h" has one too
    // many, yet both give help. "--he" shows that a shortened option is accepted.
    const std::vector<Case> cases = {
        {{"-h"}, "usage: tool [-h] COMMAND"},
        {{"--help", "set"}, "usage: tool [-h] COMMAND"},
        {{"--he"}, "usage: tool [-h] COMMAND"},
        {{"set", "-h"}, "usage: tool set [-h] key value"},
        {{"set", "a", "--help"}, "usage: tool set [-h] key value"},
        {{"set", "a", "b", "c", "-h"}, "usage: tool set [-h] key value"},
    };
    for (const auto& c : cases) {
        auto r = parser().parse(c.args);
        ASSERT_EQ(r.exit_status, 0) << c.args[0];
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.command);
    }
}

TEST(ArgParser, UsageErrorsNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Missing values are reported by the sub-command under "tool set", but leftover arguments are
    // reported by the top level with its usage line, even when they follow "set".
    const std::vector<Case> cases = {
        {{"LIST"}, "usage: tool [-h] COMMAND ...\ntool: error: argument COMMAND: invalid choice: 'LIST' (choose from "
                   "'list', 'set')\n"},
        {{"set", "a"}, "usage: tool set [-h] key value\ntool set: error: the following arguments are required: value\n"},
        {{"set"}, "usage: tool set [-h] key value\ntool set: error: the following arguments are required: key, value\n"},
        {{"list", "extra"}, "usage: tool [-h] COMMAND ...\ntool: error: unrecognized arguments: extra\n"},
        {{"-x", "list"}, "usage: tool [-h] COMMAND ...\ntool: error: unrecognized arguments: -x\n"},
        {{"set", "a", "b", "--frob"}, "usage: tool [-h] COMMAND ...\ntool: error: unrecognized arguments: --frob\n"},
        {{"--help=x"}, "usage: tool [-h] COMMAND ...\ntool: error: unrecognized arguments: --help=x\n"},
    };
    for (const auto& c : cases) {
        auto r = parser().parse(c.args);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ArgParser, ValuesPassUnchanged) {
    auto r = parser().parse({"set", "Text/Plain ", "-5"});
    ASSERT_FALSE(r.exit_status);
    EXPECT_EQ(r.command, 1u);
    EXPECT_EQ(r.values, (std::vector<std::string>{"Text/Plain ", "-5"}));

    r = parser().parse({"set", "--", "-a", "--help"});  // after "--" nothing is an option
    ASSERT_FALSE(r.exit_status);
    EXPECT_EQ(r.values, (std::vector<std::string>{"-a", "--help"}));

    // A dash at the front does not make an option when the text holds a space, and an empty string
    // still fills a position.
    r = parser().parse({"set", "-my file", ""});
    ASSERT_FALSE(r.exit_status);
    EXPECT_EQ(r.values, (std::vector<std::string>{"-my file", ""}));

    // An empty command line is no error: neither exit_status nor command is set, so the caller
    // must handle that case itself.
    r = parser().parse({});
    EXPECT_FALSE(r.exit_status);
    EXPECT_FALSE(r.command);
}
