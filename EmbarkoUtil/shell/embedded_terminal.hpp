#pragma once
// A VTE terminal in a scrolled window, as one gtkmm widget: starts one
// child program on its own pseudo-terminal and tells when the child ends.
// The child ends with the widget: a terminal that goes while its child
// runs kills the child's process group.
// The user types into the terminal (a sudo password, for instance); the
// program never sees that input.
#include <string>
#include <vector>

#include <gtkmm/scrolledwindow.h>
#include <sigc++/signal.h>

typedef struct _VteTerminal VteTerminal;

class EmbeddedTerminal : public Gtk::ScrolledWindow {
public:
    // Scrolls to the bottom on new output and on a keystroke.
    EmbeddedTerminal();
    ~EmbeddedTerminal() override;
    EmbeddedTerminal(const EmbeddedTerminal&) = delete;
    EmbeddedTerminal& operator=(const EmbeddedTerminal&) = delete;

    // Starts `argv` in the terminal (argv[0] is looked up on PATH when it
    // holds no '/'), in `working_directory` ("" means $HOME, else /tmp), with
    // our environment and TERM set for the terminal. Returns the child's pid.
    // Throws Glib::Error or std::runtime_error when it cannot be started.
    int spawn(const std::vector<std::string>& argv, const std::string& working_directory = "");

    // Runs one shell line under /bin/bash -c. The caller answers for every
    // outside value in it being checked and quoted.
    int run_command_line(const std::string& line, const std::string& working_directory = "");

    // On the main loop when the child has ended, with its wait status as
    // waitpid() reports it (WIFEXITED/WEXITSTATUS apply).
    sigc::signal<void(int)>& signal_child_exited() { return child_exited_; }

    // All the text the terminal holds, scrollback included (output and
    // echoed input).
    std::string text() const;

    VteTerminal* vte() const { return vte_; }

private:
    static void on_child_exited(VteTerminal* terminal, int status, void* self);
    // When the widget goes: no more exit report, and the child killed.
    void end_child();

    VteTerminal* vte_ = nullptr;
    unsigned long exited_handler_ = 0;
    unsigned long destroy_handler_ = 0;
    int child_pid_ = -1;  // while the child runs
    sigc::signal<void(int)> child_exited_;
};
