/*
 * Turns a list of arguments into a Result holding either a chosen sub-command with its values, or
 * an exit status with text to print. The parser is filled with commands first; parsing is const
 * and leaves it unchanged. Words are sorted one by one into positionals, help requests, separators
 * and unknown options, in one pass up to the command name and a second pass after it. Help ends
 * parsing at once, while unknown options are gathered and reported together. Errors share one path
 * that puts the usage line before the message.
 */
#include "argparse.hpp"

#include <algorithm>

#include "text.hpp"

namespace pellum {
namespace {

constexpr std::string_view help_line = "show this help message and exit";
constexpr std::string_view help_names = "-h, --help";

enum class Kind { positional, help, separator, unknown_option };

// Expects at least two characters with a leading dash, which classify has checked, so scanning
// starts at index 1.
bool looks_negative_number(const std::string& a) {
    // "-5", "-.5", "-1.5": numbers, not options.
    size_t i = 1;
    size_t digits = 0;
    while (i < a.size() && a[i] >= '0' && a[i] <= '9') ++i, ++digits;
    if (i == a.size()) return digits > 0;
    // For "-1.5" the scan stops here with one digit, then counts one more after the point. "-5."
    // has no fraction digit and "-1e3" stops at a letter, so both count as options.
    if (a[i] != '.') return false;
    size_t frac = 0;
    for (++i; i < a.size() && a[i] >= '0' && a[i] <= '9'; ++i) ++frac;
    return i == a.size() && frac > 0;
}

Kind classify(const std::string& a) {
    // An empty string and a lone "-" are ordinary values.
    if (a.size() < 2 || a[0] != '-') return Kind::positional;
    if (a == "--") return Kind::separator;
    // "--h", "--he" and "--hel" are unambiguous abbreviations of --help.
    if (a == "-h" || a == "--help" || a == "--h" || a == "--he" || a == "--hel") return Kind::help;
    // A word with a space in it, such as "-a b", is taken as a value even though it starts with a
    // dash.
    if (looks_negative_number(a) || a.find(' ') != std::string::npos) return Kind::positional;
    return Kind::unknown_option;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// "  name      help" lines with the help texts in one column.
void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows, size_t width) {
    for (const auto& [name, help] : rows) {
        out += "  ";
        out += name;
        // The width must be at least the longest name, or the unsigned subtraction wraps. With
        // width 10, "run" gets 9 spaces, so its help starts at column 14, as it does for a name of
        // 10 characters.
        out.append(width - name.size() + 2, ' ');
        out += help;
        out += '\n';
    }
}

}  // namespace

ArgParser::ArgParser(std::string prog, std::string description, std::string commands_help)
    : prog_(std::move(prog)), description_(std::move(description)), commands_help_(std::move(commands_help)) {}

void ArgParser::add_command(std::string name, std::string help, std::vector<Positional> args) {
    commands_.push_back({std::move(name), std::move(help), std::move(args)});
}

std::string ArgParser::usage() const { return "usage: " + prog_ + " [-h] COMMAND ...\n"; }

// The index is not checked; it must be below the number of commands.
std::string ArgParser::command_usage(size_t c) const {
    std::string out = "usage: " + prog_ + " " + commands_[c].name + " [-h]";
    for (const auto& p : commands_[c].args) out += " " + p.name;
    return out + "\n";
}

std::string ArgParser::help() const {
    // Starting from the help option's own length keeps its row within the width and lines up both
    // lists.
    size_t width = help_names.size();
    for (const auto& c : commands_) width = std::max(width, c.name.size());
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& c : commands_) rows.emplace_back(c.name, c.help);

    std::string out = usage() + "\n" + description_ + "\n\n" + commands_help_ + ":\n";
    append_rows(out, rows, width);
    out += "\noptions:\n";
    append_rows(out, {{std::string(help_names), std::string(help_line)}}, width);
    return out;
}

std::string ArgParser::command_help(size_t c) const {
    const Command& cmd = commands_[c];
    size_t width = help_names.size();
    for (const auto& p : cmd.args) width = std::max(width, p.name.size());
    std::string out = command_usage(c) + "\n" + cmd.help + "\n";
    if (!cmd.args.empty()) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& p : cmd.args) rows.emplace_back(p.name, p.help);
        out += "\npositional arguments:\n";
        append_rows(out, rows, width);
    }
    out += "\noptions:\n";
    append_rows(out, {{std::string(help_names), std::string(help_line)}}, width);
    return out;
}

ArgParser::Result ArgParser::usage_error(const std::string& usage_text, const std::string& who,
                                         const std::string& message) const {
    Result r;
    r.exit_status = 2;
    r.err = usage_text + who + ": error: " + message + "\n";
    return r;
}

ArgParser::Result ArgParser::parse(const std::vector<std::string>& args) const {
    std::vector<std::string> unrecognized;
    size_t i = 0;
    bool only_positional = false;
    for (; i < args.size(); ++i) {
        Kind k = only_positional ? Kind::positional : classify(args[i]);
        if (k == Kind::separator) {
            only_positional = true;
            continue;
        }
        // Help wins over unknown options already gathered, so "--bad -h" still prints help with
        // status 0.
        if (k == Kind::help) {
            Result r;
            r.exit_status = 0;
            r.out = help();
            return r;
        }
        if (k == Kind::unknown_option) {
            unrecognized.push_back(args[i]);
            continue;
        }
        break;  // the sub-command
    }

    Result r;
    // No word was left to name a command. Without stray options the result has neither a status
    // nor a command, so a caller must check the command before using it.
    if (i == args.size()) {
        if (!unrecognized.empty())
            return usage_error(usage(), prog_, "unrecognized arguments: " + join(unrecognized, " "));
        return r;
    }

    const std::string& name = args[i];
    // With duplicate names the first one added is chosen.
    auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
    if (it == commands_.end()) {
        std::vector<std::string> choices;
        for (const auto& c : commands_) choices.push_back(render_quoted(c.name));
        return usage_error(usage(), prog_,
                           "argument COMMAND: invalid choice: " + render_quoted(name) + " (choose from " +
                               join(choices, ", ") + ")");
    }
    const size_t c = static_cast<size_t>(it - commands_.begin());
    const Command& cmd = *it;

    std::vector<std::string> positionals;
    // A "--" before the command does not carry over; options after the command are recognized
    // again until another "--".
    only_positional = false;
    for (size_t j = i + 1; j < args.size(); ++j) {
        Kind k = only_positional ? Kind::positional : classify(args[j]);
        if (k == Kind::separator) {
            only_positional = true;
        } else if (k == Kind::help) {
            r.exit_status = 0;
            r.out = command_help(c);
            return r;
        } else if (k == Kind::unknown_option) {
            unrecognized.push_back(args[j]);
        } else {
            positionals.push_back(args[j]);
        }
    }
    // Missing values are reported before unknown options. With two declared and one given, m
    // starts at 1 and only the second name is listed.
    if (positionals.size() < cmd.args.size()) {
        std::vector<std::string> missing;
        for (size_t m = positionals.size(); m < cmd.args.size(); ++m) missing.push_back(cmd.args[m].name);
        return usage_error(command_usage(c), prog_ + " " + cmd.name,
                           "the following arguments are required: " + join(missing, ", "));
    }
    // Surplus values join after the unknown options, so "x --bad" for a command without arguments
    // is reported as "--bad x".
    for (size_t m = cmd.args.size(); m < positionals.size(); ++m) unrecognized.push_back(positionals[m]);
    if (!unrecognized.empty())
        return usage_error(usage(), prog_, "unrecognized arguments: " + join(unrecognized, " "));
    positionals.resize(cmd.args.size());
    r.command = c;
    r.values = std::move(positionals);
    return r;
}

}  // namespace pellum
