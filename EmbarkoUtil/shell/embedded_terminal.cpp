#include "shell/embedded_terminal.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <glibmm/error.h>
#include <vte/vte.h>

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
}

EmbeddedTerminal::~EmbeddedTerminal() {
    if (exited_handler_) g_signal_handler_disconnect(vte_, exited_handler_);
    g_object_unref(vte_);
}

void EmbeddedTerminal::on_child_exited(VteTerminal*, int status, void* self) {
    pellum::guarded("terminal", [&] { static_cast<EmbeddedTerminal*>(self)->child_exited_.emit(status); });
}

int EmbeddedTerminal::spawn(const std::vector<std::string>& argv, const std::string& working_directory) {
    if (argv.empty()) throw std::runtime_error("no program to run in the terminal");
    std::string cwd = working_directory;
    if (cwd.empty()) {
        const char* home = std::getenv("HOME");
        cwd = home ? home : "/tmp";
    }
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    std::unique_ptr<char*, decltype(&g_strfreev)> envp(g_get_environ(), &g_strfreev);
    envp.reset(g_environ_setenv(envp.release(), "TERM", "xterm-256color", TRUE));

    GError* error = nullptr;
    VtePty* pty = vte_terminal_pty_new_sync(vte_, VTE_PTY_DEFAULT, nullptr, &error);
    if (!pty) Glib::Error::throw_exception(error);
    GSpawnFlags flags = G_SPAWN_DO_NOT_REAP_CHILD;
    if (argv[0].find('/') == std::string::npos) flags = GSpawnFlags(flags | G_SPAWN_SEARCH_PATH);
    GPid pid = 0;
    // The child makes the pseudo-terminal its controlling terminal first.
    const gboolean ok = g_spawn_async(
        cwd.c_str(), cargv.data(), envp.get(), flags, [](gpointer p) { vte_pty_child_setup(static_cast<VtePty*>(p)); },
        pty, &pid, &error);
    if (!ok) {
        g_object_unref(pty);
        Glib::Error::throw_exception(error);
    }
    vte_terminal_set_pty(vte_, pty);
    g_object_unref(pty);
    vte_terminal_watch_child(vte_, pid);
    return pid;
}

int EmbeddedTerminal::run_command_line(const std::string& line, const std::string& working_directory) {
    return spawn({"/bin/bash", "-c", line}, working_directory);
}

std::string EmbeddedTerminal::text() const {
    char* t = vte_terminal_get_text(vte_, nullptr, nullptr, nullptr);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}
