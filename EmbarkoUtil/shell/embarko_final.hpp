#pragma once
// The page a finished system shows: a heading, a paragraph and a finish
// button that records oobe_done and ends the process once the desktop's
// theme has settled (shell::DesktopTheme).
#include <functional>
#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

class EmbarkoFinal : public Gtk::Box {
public:
    // `exit_process` ends the process with the given status (pellum::end_process
    // when not given); the shell hands its own down.
    explicit EmbarkoFinal(std::function<void(int)> exit_process = nullptr);
    void on_finish_clicked(Gtk::Button* button);

    Gtk::Button button;

private:
    std::function<void(int)> exit_process_;
    bool ending_ = false;  // the press waits for the theme; a second starts nothing
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};
