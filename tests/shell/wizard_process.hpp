#pragma once
// The built wizard run from outside, as a user starts it: from its data
// folder, with a temporary HOME and stand-ins first on PATH.
#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

class WizardProcess {
public:
    // `prefix` goes before the program (e.g. with-mounts ... --); `env` holds
    // NAME=value entries laid over the test's own environment.
    WizardProcess(const std::string& program, const std::string& cwd, const std::vector<std::string>& env,
                  const std::vector<std::string>& prefix = {});
    ~WizardProcess();  // kills the program if it still runs

    // Waits for the exit; returns the status, or -1 after the time-out.
    int wait(std::chrono::milliseconds timeout);
    bool running();
    std::string out() const;
    std::string err() const;
    // Waits until standard output holds `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_path_, err_path_, dir_;
};

// The wizard's main window on the test's display, found by its title; then
// key presses sent to it (xdotool).
bool wait_for_window(std::chrono::seconds timeout);
void press_keys(const std::vector<std::string>& keys);
