// Radio toggles (Wi-Fi, airplane mode, Bluetooth) and the action buttons.
#include "core/process.hpp"
#include "core/text.hpp"
#include "pellum_qs.hpp"

namespace {
// About what a quarter of the panel's width holds.
constexpr int kButtonLabelChars = 8;
}  // namespace

void Pellum_QS::setup_controls() {
    wifi_toggle = object<Gtk::ToggleButton>("wireless_network_toggle_button");
    airplane_toggle = object<Gtk::ToggleButton>("airplane_mode_toggle_button");
    bluetooth_toggle = object<Gtk::ToggleButton>("wireless_bluetooth_toggle_button");
    kde_connect_button = object<Gtk::Button>("kde_connect_normal_button");
    pc_shutdown_button = object<Gtk::Button>("pc_shutdown_normal_button");
    pc_reboot_button = object<Gtk::Button>("pc_reboot_normal_button");
    pc_sleep_button = object<Gtk::Button>("pc_sleep_normal_button");
    pc_logout_button = object<Gtk::Button>("pc_logout_normal_button");
    // A row of four equal buttons takes four times its widest label: a
    // translation too long for its button ends in an ellipsis instead of
    // widening the panel (wrapping would make the window's height depend on
    // its width, which a layer surface never settles).
    for (Gtk::Button* b : {static_cast<Gtk::Button*>(wifi_toggle), static_cast<Gtk::Button*>(airplane_toggle),
                           static_cast<Gtk::Button*>(bluetooth_toggle), kde_connect_button, pc_shutdown_button,
                           pc_reboot_button, pc_sleep_button, pc_logout_button})
        if (auto* label = dynamic_cast<Gtk::Label*>(b->get_child())) {
            label->set_ellipsize(Pango::ELLIPSIZE_END);
            label->set_max_width_chars(kButtonLabelChars);
        }
    wifi_conn_ = wifi_toggle->signal_toggled().connect([this] { on_wifi_toggled(wifi_toggle); });
    airplane_conn_ = airplane_toggle->signal_toggled().connect([this] { on_airplane_toggled(airplane_toggle); });
    bluetooth_conn_ = bluetooth_toggle->signal_toggled().connect([this] { on_bluetooth_toggled(bluetooth_toggle); });
    kde_connect_button->signal_clicked().connect([this] { on_kde_connect_clicked(kde_connect_button); });
    pc_shutdown_button->signal_clicked().connect([this] { on_pc_shutdown_clicked(pc_shutdown_button); });
    pc_reboot_button->signal_clicked().connect([this] { on_pc_reboot_clicked(pc_reboot_button); });
    pc_sleep_button->signal_clicked().connect([this] { on_pc_sleep_clicked(pc_sleep_button); });
    pc_logout_button->signal_clicked().connect([this] { on_pc_logout_clicked(pc_logout_button); });
}

void Pellum_QS::update_button_states() {
    auto mark = radio_moves_.at_read();
    refresh(radio_refresh_, "radio refresh", [this] { update_button_states(); },
            [this, mark]() -> std::function<void()> {
        auto opts = qs::read_options();
        auto wifi = pellum::run({"nmcli", "radio", "wifi"}, opts);
        if (wifi.incomplete()) return {};
        auto airplane = pellum::run({"bash", "-c", "LC_ALL=C nmcli radio all | awk 'FNR == 2 {print $2}'"}, opts);
        if (airplane.incomplete()) return {};
        auto bt = pellum::run({"rfkill", "list", "bluetooth"}, opts);
        if (bt.incomplete()) return {};
        auto states = qs::read_radios(pellum::trim(wifi.out), pellum::trim(airplane.out), bt.out);
        return [this, states, mark] {
            // Read before a toggle, or before its command had ended: it
            // would show the old state.
            if (!radio_moves_.unmoved_since(mark)) return;
            // Showing the radios switches none of them.
            qs::BlockedHandler w(wifi_conn_), a(airplane_conn_), b(bluetooth_conn_);
            wifi_toggle->set_active(states.wifi);
            airplane_toggle->set_active(states.airplane);
            bluetooth_toggle->set_active(states.bluetooth);
        };
    });
}

namespace {
std::vector<std::string> toggle_command(bool active, std::vector<std::string> on, std::vector<std::string> off) {
    return active ? on : off;
}
}  // namespace

// Each toggle's command reads the radios again once it has ended.
void Pellum_QS::on_wifi_toggled(Gtk::ToggleButton* button) {
    run_handler_command(toggle_command(button->get_active(), {"nmcli", "radio", "wifi", "on"}, {"nmcli", "radio", "wifi", "off"}),
                        &radio_moves_, false, [this] { update_button_states(); });
}

void Pellum_QS::on_airplane_toggled(Gtk::ToggleButton* button) {
    // An active airplane toggle means the radios are off.
    run_handler_command(toggle_command(button->get_active(), {"nmcli", "radio", "all", "off"}, {"nmcli", "radio", "all", "on"}),
                        &radio_moves_, false, [this] { update_button_states(); });
}

void Pellum_QS::on_bluetooth_toggled(Gtk::ToggleButton* button) {
    run_handler_command(toggle_command(button->get_active(), {"rfkill", "unblock", "bluetooth"}, {"rfkill", "block", "bluetooth"}),
                        &radio_moves_, false, [this] { update_button_states(); });
}

// A fixed shell line: the shell puts the settings program in the background.
void Pellum_QS::on_kde_connect_clicked(Gtk::Button*) { run_handler_command({"/bin/sh", "-c", "kdeconnect-settings &"}); }
void Pellum_QS::on_pc_shutdown_clicked(Gtk::Button*) { run_handler_command({"systemctl", "poweroff"}); }
void Pellum_QS::on_pc_reboot_clicked(Gtk::Button*) { run_handler_command({"systemctl", "reboot"}); }
void Pellum_QS::on_pc_sleep_clicked(Gtk::Button*) { run_handler_command({"systemctl", "suspend"}); }
void Pellum_QS::on_pc_logout_clicked(Gtk::Button*) { run_handler_command({"killall", "wayfire"}); }
