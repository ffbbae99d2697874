#include "shell/embedded_terminal.hpp"

#include <csignal>
#include <stdexcept>

#include <glibmm/error.h>
#include <vte/vte.h>

#include "core/environment.hpp"
#include "core/main_loop.hpp"

EmbeddedTerminal::EmbeddedTerminal() {
    vte_ = VTE_TERMINAL(vte_terminal_new());
    // Our own reference keeps the terminal valid until our handler is gone,
    // whatever order GTK destroys the two in.
    g_object_ref_sink(vte_);
    vte_terminal_set_scroll_on_output(vte_, TRUE);
    vte_terminal_set_scroll_on_keystroke(vte_, TRUE);
    exited_handler_ = g_signal_connect(vte_, "child-exited", G_CALLBACK(&EmbeddedTerminal::on_child_exited), this);
    gtk_container_add(GTK_CONTAINER(gobj()), GTK_WIDGET(vte_));
    // Our handler runs before GTK destroys the terminal inside, whose own
    // teardown would only hang up on the child and report it as ended.
    destroy_handler_ = g_signal_connect(gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                            static_cast<EmbeddedTerminal*>(self)->end_child();
                                        }),
                                        this);
}

EmbeddedTerminal::~EmbeddedTerminal() {
    // Deleted before GTK destroyed it: the destroy that follows finds no handler of ours.
    if (gobj() && g_signal_handler_is_connected(gobj(), destroy_handler_))
        g_signal_handler_disconnect(gobj(), destroy_handler_);
    end_child();
    g_object_unref(vte_);
}

void EmbeddedTerminal::end_child() {
    if (exited_handler_ && g_signal_handler_is_connected(vte_, exited_handler_))
        g_signal_handler_disconnect(vte_, exited_handler_);
    exited_handler_ = 0;
    // Nothing shows the child's output any more, and nobody could answer it:
    // it ends with everything it started (it leads its own session).
    if (child_pid_ > 0 && ::kill(-child_pid_, SIGKILL) != 0) ::kill(child_pid_, SIGKILL);
    child_pid_ = -1;
}

void EmbeddedTerminal::on_child_exited(VteTerminal*, int status, void* self) {
    auto* term = static_cast<EmbeddedTerminal*>(self);
    term->child_pid_ = -1;
    pellum::guarded("terminal", [&] { term->child_exited_.emit(status); });
}

int EmbeddedTerminal::spawn(const std::vector<std::string>& argv, const std::string& working_directory) {
    if (argv.empty()) throw std::runtime_error("no program to run in the terminal");
    std::string cwd = working_directory;
    if (cwd.empty()) {
        cwd = pellum::get_env("HOME").value_or("/tmp");
    }
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    // Our environment as every child gets it (copied under the environment
    // lock), with the terminal's own TERM.
    std::vector<std::string> env = pellum::overlay_environment(pellum::environment_snapshot(), {"TERM=xterm-256color"});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    GError* error = nullptr;
    VtePty* pty = vte_terminal_pty_new_sync(vte_, VTE_PTY_DEFAULT, nullptr, &error);
    if (!pty) Glib::Error::throw_exception(error);
    GSpawnFlags flags = G_SPAWN_DO_NOT_REAP_CHILD;
    if (argv[0].find('/') == std::string::npos) flags = GSpawnFlags(flags | G_SPAWN_SEARCH_PATH);
    GPid pid = 0;
    // The child makes the pseudo-terminal its controlling terminal first.
    const gboolean ok = g_spawn_async(
        cwd.c_str(), cargv.data(), envp.data(), flags, [](gpointer p) { vte_pty_child_setup(static_cast<VtePty*>(p)); },
        pty, &pid, &error);
    if (!ok) {
        g_object_unref(pty);
        Glib::Error::throw_exception(error);
    }
    vte_terminal_set_pty(vte_, pty);
    g_object_unref(pty);
    vte_terminal_watch_child(vte_, pid);
    child_pid_ = pid;
    return pid;
}

int EmbeddedTerminal::run_command_line(const std::string& line, const std::string& working_directory) {
    return spawn({"/bin/bash", "-c", line}, working_directory);
}

std::string EmbeddedTerminal::text() const {
    // Scrollback and screen: the rows the terminal's adjustment spans.
    GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(vte_));
    const glong first = adj ? static_cast<glong>(gtk_adjustment_get_lower(adj)) : 0;
    const glong last = adj ? static_cast<glong>(gtk_adjustment_get_upper(adj)) - 1 : vte_terminal_get_row_count(vte_) - 1;
    char* t = vte_terminal_get_text_range(vte_, first, 0, last, vte_terminal_get_column_count(vte_) - 1, nullptr,
                                          nullptr, nullptr);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}
