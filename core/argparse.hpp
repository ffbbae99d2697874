#pragma once
// A small command-line parser with sub-commands: positional arguments only,
// the help option (-h, --help) on the main parser and on every sub-command,
// and usage errors that name the problem. Parsing never exits the process;
// the caller writes the texts and ends with the status it is given.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pellum {

class ArgParser {
public:
    struct Positional {
        std::string name;
        std::string help;
    };
    struct Command {
        std::string name;
        std::string help;
        std::vector<Positional> args;
    };
    struct Result {
        // nullopt: parsed, go on; 0: help was asked for; 2: usage error.
        std::optional<int> exit_status;
        std::string out;  // for standard output (help)
        std::string err;  // for standard error (usage and error line)
        std::optional<size_t> command;    // index into commands(), none when not given
        std::vector<std::string> values;  // the command's positional values, in order
    };

    // `prog` is the name shown in usage lines (the name the program was
    // started under); `commands_help` heads the list of sub-commands.
    ArgParser(std::string prog, std::string description, std::string commands_help);

    void add_command(std::string name, std::string help, std::vector<Positional> args = {});
    const std::vector<Command>& commands() const { return commands_; }

    Result parse(const std::vector<std::string>& args) const;

    std::string usage() const;
    std::string help() const;
    std::string command_usage(size_t command) const;
    std::string command_help(size_t command) const;

private:
    Result usage_error(const std::string& usage_text, const std::string& who, const std::string& message) const;

    std::string prog_;
    std::string description_;
    std::string commands_help_;
    std::vector<Command> commands_;
};

}  // namespace pellum
