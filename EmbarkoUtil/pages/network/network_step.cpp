/*
 * Runs two wizard pages: one waits for a connection and lists Wi-Fi networks, the other installs a
 * language pack in an embedded terminal. While the network page shows, a timer starts connectivity
 * tests on a worker; an online answer stops the timer and leads to the target in the shared
 * choices, by way of the installation when the pack is needed. The install page has to be built
 * before install_language_pack() runs, since the command starts in that page's terminal. Workers
 * get copies and touch no widget; they post their results to the main thread together with a weak
 * pointer to alive_, which expires with this object.
 */
#include "pages/network/network_step.hpp"

#include <cstdlib>
#include <exception>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <vte/vte.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "pages/language/profile_language.hpp"
#include "pages/shared_choices.hpp"
#include "shell/embedded_terminal.hpp"
#include "shell/gtk_util.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

NetworkStep::NetworkStep(PageHost& host, ClosingSide& closing) : host_(host), closing_(closing) {
    // The pages enter the stack empty; their builders fill them later and can do so again.
    host_.add_page("internet_connect", page_internet_connect);
    host_.add_page("lang_install", page_lang_install);
}

NetworkStep::~NetworkStep() {
    // Goes first, so results still on their way from a worker find the weak pointer expired. The
    // timers and terminal handlers below hold a plain pointer to this object and would call into
    // freed memory if they stayed connected.
    alive_.reset();
    watch_.disconnect();
    for (auto& c : timers_) c.disconnect();
    install_exit_.disconnect();
    if (install_terminal) g_signal_handlers_disconnect_by_data(install_terminal->vte(), this);
}

sigc::connection& NetworkStep::keep(sigc::connection c) {
    // Finished one-shot timers are dropped here, so the vector does not grow with every scan. The
    // returned reference holds only until the next keep(), which may move the elements.
    std::erase_if(timers_, [](const sigc::connection& t) { return !t.connected(); });
    timers_.push_back(std::move(c));
    return timers_.back();
}

void NetworkStep::rebuild_for_language() {
    // The target chosen before is passed on, so a change of language alters the texts but not the
    // route. With no target yet it is the keyboard page.
    build_internet_connect_page(host_.shared().internet_next_page.value_or("kbd"));
    build_language_install_page();
}

// --- the network page ------------------------------------------------------

void NetworkStep::build_internet_connect_page(const std::string& next_page) {
    // The old list goes with _clear; a refresh still pending finds none.
    wifi_network_list = nullptr;
    host_._clear(page_internet_connect);
    // Stored as well as passed in, because Skip and the connectivity answer read the target from
    // here later.
    host_.shared().internet_next_page = next_page;

    auto* content_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    content_box->set_halign(Gtk::ALIGN_CENTER);
    content_box->set_valign(Gtk::ALIGN_CENTER);

    auto* title = Gtk::make_managed<HeaderLabel>(str_tr("oobe.internet.title"));
    title->set_halign(Gtk::ALIGN_CENTER);
    content_box->pack_start(*title, false, false, 0);

    auto* desc = Gtk::make_managed<ParagraphLabel>(str_tr("oobe.internet.desc"), Gtk::JUSTIFY_CENTER);
    desc->set_max_width_chars(60);
    content_box->pack_start(*desc, false, false, 0);

    auto* warning = Gtk::make_managed<ParagraphLabel>(str_tr("oobe.internet.skip_warning"), Gtk::JUSTIFY_CENTER);
    warning->set_max_width_chars(60);
    warning->set_opacity(0.5);
    content_box->pack_start(*warning, false, false, 0);

    if (link.wireless_available) {
        auto* wifi_frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        wifi_frame->get_style_context()->add_class("lang-frame");
        wifi_frame->set_size_request(480, 300);
        auto* wifi_scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
        wifi_scrolled->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        wifi_frame->pack_start(*wifi_scrolled, true, true, 0);
        wifi_network_list = Gtk::make_managed<Gtk::ListBox>();
        wifi_network_list->set_selection_mode(Gtk::SELECTION_NONE);
        wifi_network_list->set_header_func(&NetworkStep::wifi_header_func);
        wifi_scrolled->add(*wifi_network_list);
        content_box->pack_start(*wifi_frame, false, false, 0);
        // The bus call blocks the main thread, so the delay lets the page appear first. The list
        // fills about 2.5 seconds after the build: 500 ms to the scan and 2 s more to the refresh.
        keep(Glib::signal_timeout().connect(sigc::mem_fun(*this, &NetworkStep::scan_wifi_networks), 500));
    } else {
        auto* no_wifi_label = Gtk::make_managed<ParagraphLabel>(str_tr("oobe.internet.no_wifi"), Gtk::JUSTIFY_CENTER);
        no_wifi_label->set_max_width_chars(60);
        content_box->pack_start(*no_wifi_label, false, false, 0);
    }

    // One watch while the page shows: a build after Back and Next replaces
    // the one before.
    watch_.disconnect();
    // The caller has to show this page before the first tick, about a second from now; a tick that
    // finds another page ends the watch.
    watch_ = Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &NetworkStep::_watch), 1);

    auto* btn_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    btn_box->set_halign(Gtk::ALIGN_CENTER);
    // Fixed at build time, unlike the target of Skip, which is read from the shared choices on the
    // click.
    const std::string back_dest = next_page == "lang_install" ? "lang" : "kbd";
    auto* back_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.back"));
    back_btn->signal_clicked().connect([this, back_dest] { host_.stack().set_visible_child(back_dest); });
    auto* skip_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.skip"));
    skip_btn->signal_clicked().connect([this] { on_internet_skip(); });
    btn_box->pack_start(*back_btn, false, false, 0);
    btn_box->pack_start(*skip_btn, false, false, 0);
    content_box->pack_start(*btn_box, false, false, 0);

    page_internet_connect.pack_start(*content_box, true, true, 0);
    host_.container().show_all();
}

void NetworkStep::wifi_header_func(Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
    // GTK calls this again when rows change. The first row gets no divider, so one left from an
    // earlier position is removed; the other rows keep the divider they have.
    if (!before) {
        row->unset_header();
        return;
    }
    if (row->get_header()) return;
    auto* divider = Gtk::make_managed<Gtk::Box>();
    divider->get_style_context()->add_class("lang-divider");
    divider->set_size_request(-1, 1);
    row->set_header(*divider);
}

bool NetworkStep::page_shown() {
    try {
        // A failed query counts as not shown, which makes the watch stop rather than move the user
        // on from a page they may have left.
        return host_.stack().get_visible_child_name() == "internet_connect";
    } catch (const std::exception&) {
    } catch (const Glib::Exception&) {
    }
    return false;
}

bool NetworkStep::_watch() {
    // Another page shown, or no telling which: the watch ends, silently.
    if (!page_shown()) return false;
    // The probes can take two seconds on a network that drops them, so
    // they never run here; a tick during a test waits for its answer.
    if (!test_running_) start_connectivity_test();
    return true;
}

bool NetworkStep::test_connectivity(std::function<void(bool online)> on_answer) {
    // The worker holds a weak pointer and its own copy of the check, so it does not need this
    // object while it tests. The result tells whether a thread started, not whether the machine is
    // online; that goes to on_answer on the main thread.
    std::weak_ptr<const bool> alive = alive_;
    return pellum::run_worker("connectivity test", [alive, check = link.connectivity_check(), on_answer = std::move(on_answer)] {
        const bool online = check.run();
        pellum::post_to_main(alive, [on_answer, online] { on_answer(online); });
    });
}

void NetworkStep::start_connectivity_test() {
    // When no thread starts, the next tick asks again.
    test_running_ = test_connectivity([this](bool online) { on_connectivity(online); });
}

void NetworkStep::on_connectivity(bool online) {
    // Cleared before the test below, since an offline answer returns early and the next tick could
    // otherwise never start another test. An answer begun under an earlier watch counts too,
    // because only the present state is checked.
    test_running_ = false;
    // The answer counts only for a watch still running and a page still shown.
    if (!online || !watch_.connected() || !page_shown()) return;
    // The watch ends here; a failure in the routing reaches the loop's
    // boundary and leaves the page with Back and Skip.
    watch_.disconnect();
    proceed_when_online();
}

bool NetworkStep::check_and_proceed_if_connected() {
    // Returns false whether online or not, so it can serve as a one-shot timer callback; the
    // result says nothing about the connection.
    if (!check_internet_connection()) return false;
    proceed_when_online();
    return false;
}

void NetworkStep::proceed_when_online() {
    SharedChoices& shared = host_.shared();
    const std::string target = shared.internet_next_page.value_or("privacy");
    // selected_lang_installed is read only for this target and must be set by then, since value()
    // throws on an empty optional.
    if (target == "lang_install" && !shared.selected_lang_installed.value()) {
        // Set before the installation starts, because on_language_install_complete() reads it to
        // choose the next page.
        shared.after_lang_install_target = "privacy";
        // Makes the terminal, title and progress bar that install_language_pack() and its
        // callbacks use, so it has to come before them.
        build_language_install_page();
        host_.stack().set_visible_child("lang_install");
        host_.container().show_all();
        install_language_pack();
        return;
    }
    host_.stack().set_visible_child(target);
    host_.container().show_all();
}

void NetworkStep::on_internet_skip() {
    // The watch is not stopped here: its next tick finds another page and ends it, and the answer
    // of a test still running is dropped for the same reason.
    const std::string target = host_.shared().internet_next_page.value_or("privacy");
    // Without a connection the pack cannot be fetched, so Skip goes past the installation to a
    // freshly built privacy page.
    if (target == "lang_install") {
        closing_.build_privacy_page();
        host_.stack().set_visible_child("privacy");
    } else {
        host_.stack().set_visible_child(target);
    }
    host_.container().show_all();
}

// --- the Wi-Fi list ----------------------------------------------------------

bool NetworkStep::scan_wifi_networks() {
    if (!link.wireless_available) return false;
    try {
        link.request_scan();
    } catch (const Glib::Error& e) {
        // NetworkManager refuses scans it deems too frequent, but it still
        // knows the access points it has seen: the list is read all the same.
        pellum::log_line("Error scanning WiFi: " + e.what().raw());
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error scanning WiFi: ") + e.what());
    }
    // RequestScan only starts a scan, so the results are read two seconds later. Returning false
    // below makes this a single run.
    keep(Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &NetworkStep::update_wifi_list), 2));
    return false;
}

bool NetworkStep::update_wifi_list() {
    if (!link.wireless_available || !wifi_network_list) return false;
    // The old rows go before the read, so when the bus fails the list is empty rather than out of
    // date. collect_networks() finishes before the first row is added, so its failure leaves no
    // partial list either.
    shell::destroy_children(*wifi_network_list);
    try {
        for (const ApInfo& ap : link.collect_networks()) add_wifi_network_item(ap);
    } catch (const Glib::Error& e) {
        pellum::log_line("Error updating WiFi list: " + e.what().raw());
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error updating WiFi list: ") + e.what());
    }
    wifi_network_list->show_all();
    return false;
}

void NetworkStep::add_wifi_network_item(const ApInfo& ap_info) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    box->set_margin_top(8);
    box->set_margin_bottom(8);
    box->set_margin_start(12);
    box->set_margin_end(12);

    auto* signal = Gtk::make_managed<Gtk::Image>();
    signal->set_from_icon_name(wifi_signal_icon(ap_info.strength), Gtk::ICON_SIZE_BUTTON);
    box->pack_start(*signal, false, false, 0);

    // Plain text: a network name is whatever its owner typed.
    auto* name = Gtk::make_managed<Gtk::Label>(ap_info.display_name);
    name->set_xalign(0.0);
    // The name takes the spare width, which pushes the mark, lock and button to the right edge.
    name->set_hexpand(true);
    box->pack_start(*name, true, true, 0);

    if (ap_info.active) {
        auto* connected = Gtk::make_managed<Gtk::Label>(str_tr("wifi.connected"));
        connected->set_opacity(0.7);
        box->pack_start(*connected, false, false, 0);
    }
    // An open network has no security value and therefore gets no lock.
    if (ap_info.security) {
        auto* lock = Gtk::make_managed<Gtk::Image>();
        lock->set_from_icon_name("channel-secure-symbolic", Gtk::ICON_SIZE_BUTTON);
        box->pack_start(*lock, false, false, 0);
    }
    if (!ap_info.active) {
        auto* connect = Gtk::make_managed<Gtk::Button>(str_tr("oobe.internet.connect"));
        connect->get_style_context()->add_class("suggested-action");
        // The record is captured by value because the list it comes from is gone once the refresh
        // ends, while the button can be clicked much later.
        connect->signal_clicked().connect([this, ap_info] { on_wifi_connect(ap_info); });
        box->pack_start(*connect, false, false, 0);
    }
    row->add(*box);
    wifi_network_list->append(*row);
}

void NetworkStep::on_wifi_connect(const ApInfo& ap_info) {
    // The name is one argument, never a shell word, and the access point's
    // own bytes, so a name that is not UTF-8 still joins that network; the
    // result shows through the connectivity watch.
    pellum::spawn_detached({"nmcli", "device", "wifi", "connect", ap_info.ssid});
}

// --- the language-pack page -----------------------------------------------

std::string language_pack_command(const std::string& apt_code) {
    // The code "de" gives "language-pack-de".
    const std::string lang_pack = "language-pack-" + apt_code;
    // The empty code is tested separately, since the bare prefix might pass as a package name. An
    // empty result tells the caller that there is nothing to run.
    if (apt_code.empty() || !pellum::is_debian_package_name(lang_pack)) return "";
    // A Debian package name contains no quote or blank, so it remains a single word between the
    // quotes.
    return "pkexec apt-get install -y '" + lang_pack + "'";
}

void NetworkStep::build_language_install_page() {
    // The handlers of the old terminal are cut before its widgets go; otherwise the end of the old
    // program could be reported as the result on the new page.
    install_exit_.disconnect();
    if (install_terminal) g_signal_handlers_disconnect_by_data(install_terminal->vte(), this);
    // The old page's widgets go with _clear, the terminal's program with them.
    install_title = nullptr;
    lang_progress = nullptr;
    logs_btn = nullptr;
    install_terminal = nullptr;
    host_._clear(page_lang_install);
    const SharedChoices& shared = host_.shared();
    const std::string lang = shared.selected_lang_name.value_or("");

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    box->set_halign(Gtk::ALIGN_CENTER);
    box->set_valign(Gtk::ALIGN_CENTER);

    install_title = Gtk::make_managed<HeaderLabel>(
        pellum::fill_placeholders(str_tr("oobe.lang_install.installing"), {{"lang", lang}}));
    box->pack_start(*install_title, false, false, 0);

    lang_progress = Gtk::make_managed<Gtk::ProgressBar>();
    lang_progress->set_size_request(400, -1);
    lang_progress->set_show_text(false);
    box->pack_start(*lang_progress, false, false, 0);

    logs_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.logs"));
    logs_btn->signal_clicked().connect([this] { toggle_install_logs(); });
    box->pack_start(*logs_btn, false, false, 0);

    install_terminal = Gtk::make_managed<EmbeddedTerminal>();
    install_terminal->set_size_request(600, 300);
    // Keeps the log hidden through each show_all() on the container, which several page changes
    // call; only toggle_install_logs() brings it up.
    install_terminal->set_no_show_all(true);
    box->pack_start(*install_terminal, false, false, 0);

    page_lang_install.pack_start(*box, true, true, 0);
    host_.container().show_all();
    // Flag and widget are reset together, so the first click on the logs button opens the log.
    is_showen = false;
    install_terminal->hide();
}

void NetworkStep::toggle_install_logs() {
    is_showen = !is_showen;
    GtkWidget* vte = GTK_WIDGET(install_terminal->vte());
    if (is_showen) {
        install_terminal->show();
        // The terminal is left out of show_all(), and its inner widget with it, so both are shown
        // by name.
        gtk_widget_show(vte);
    } else {
        install_terminal->hide();
        gtk_widget_hide(vte);
    }
}

void NetworkStep::install_language_pack() {
    // The choice is read here, on the main thread, so the worker shares no
    // state with the pages.
    const SharedChoices& shared = host_.shared();
    std::string apt_code;
    if (shared.selected_lang_apt_code) {
        apt_code = *shared.selected_lang_apt_code;
    } else {
        const std::string code = shared.selected_lang_code.value_or("");
        // Without a code of its own for the package, the language part is used: "pt_BR" gives
        // "pt", and a code without an underscore is kept whole. With no language chosen it is
        // empty, which ends in the failure branch below.
        apt_code = code.substr(0, code.find('_'));
    }
    std::weak_ptr<const bool> alive = alive_;
    // The page waits for it with no button to ask again: retried while no thread starts.
    pellum::run_worker_retrying("language pack", [this, alive, apt_code] {
        const std::string command = language_pack_command(apt_code);
        if (command.empty()) {
            pellum::log_line("Error installing language pack: not a package name: " +
                             pellum::render_quoted("language-pack-" + apt_code));
            // Failure is reported on the main thread as well, because the handler changes widgets.
            pellum::post_to_main(alive, [this] { on_language_install_complete(false); });
            return;
        }
        // The worker only prepares the text; the terminal is a widget, so the command starts on
        // the main thread.
        pellum::post_to_main(alive, [this, command] { spawn_install_command(command); });
    }, alive);
}

void NetworkStep::spawn_install_command(const std::string& command) {
    try {
        const char* home = std::getenv("HOME");
        install_terminal->run_command_line(command, home ? home : "/tmp");
        // The last argument is what the destructor and a rebuild later use to find and disconnect
        // this handler. The plus sign turns the lambda into the plain function pointer GLib needs.
        g_signal_connect(install_terminal->vte(), "contents-changed",
                         G_CALLBACK(+[](VteTerminal*, gpointer self) {
                             static_cast<NetworkStep*>(self)->on_install_progress();
                         }),
                         this);
        // Kept apart from the timers so that a rebuild can cut it on its own.
        install_exit_ = install_terminal->signal_child_exited().connect([this](int status) { on_install_exit(status); });
    } catch (const Glib::Error& e) {
        pellum::log_line("Error spawning install command: " + e.what().raw());
        // A command that does not start takes the same path as one that fails, so the user is led
        // off this page, which has no way back.
        on_language_install_complete(false);
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error spawning install command: ") + e.what());
        on_language_install_complete(false);
    }
}

void NetworkStep::on_install_progress() {
    pellum::post_to_main(alive_, [this] {
        // The bar pulses with terminal output since no percentage is known. It is tested here
        // because a rebuild may have cleared the pointer between the post and this call.
        if (lang_progress) lang_progress->pulse();
    });
}

void NetworkStep::on_install_exit(int status) {
    // Posted so that the completion runs after the terminal's signal has returned. Only 0 is a
    // success; a failed apt-get and a dismissed pkexec prompt both give something else.
    pellum::post_to_main(alive_, [this, status] { on_language_install_complete(status == 0); });
}

void NetworkStep::on_language_install_complete(bool success) {
    SharedChoices& shared = host_.shared();
    if (success) {
        // Setting a fraction also ends the pulsing. The bar and title are used without a null
        // test, so the page must be built by now.
        lang_progress->set_fraction(1.0);
        lang_progress->set_text(str_tr("oobe.lang_install.complete"));
        install_title->set_text(pellum::fill_placeholders(str_tr("oobe.lang_install.success"),
                                                          {{"lang", shared.selected_lang_name.value_or("")}}));
        // The pack is in; a profile that cannot be written must not keep the
        // user on a page without buttons.
        try {
            // An empty code is refused with an exception, so a missing choice ends up in the log
            // below. "tr_TR" gives a LANGUAGE line of "tr:en".
            set_user_language_utf8(shared.selected_lang_code.value_or(""));
        } catch (const std::exception& e) {
            pellum::log_line(std::string("[OOBE] Could not write the language to ~/.profile: ") + e.what());
        }
        const std::string target =
            shared.after_lang_install_target.empty() ? "kbd" : shared.after_lang_install_target;
        // The target is captured by value, so later changes to the shared choices do not redirect
        // this move. keep() lets the destructor cancel it; the two seconds leave the message on
        // screen.
        keep(Glib::signal_timeout().connect_seconds(
            [this, target] {
                host_.stack().set_visible_child(target);
                return false;
            },
            2));
    } else {
        lang_progress->set_text(str_tr("oobe.lang_install.failed"));
        install_title->set_text(str_tr("oobe.lang_install.failed_fallback"));
        // After a failure the profile is left alone and the language page returns after three
        // seconds, where another language can be chosen.
        keep(Glib::signal_timeout().connect_seconds(
            [this] {
                host_.stack().set_visible_child("lang");
                return false;
            },
            3));
    }
}
