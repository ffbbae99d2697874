// The volume popover: input and output device lists from pactl, and the
// EasyEffects switch.
#include <algorithm>
#include <optional>

#include <gtk-layer-shell/gtk-layer-shell.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "pellum_qs.hpp"

void Pellum_QS::setup_volume_popover() {
    volume_popover = object<Gtk::Popover>("volume_popover");
    volume_popover_button = object<Gtk::Button>("volume_popover_button");
    volume_popover_button->signal_clicked().connect([this] { on_volume_popover_button_clicked(volume_popover_button); });
}

void Pellum_QS::setup_audio_boxes() {
    input_audio_box = object<Gtk::Box>("input_audio_list_gtkbox");
    output_audio_box = object<Gtk::Box>("output_audio_list_gtkbox");
    easyeffects_audio_checkbox = object<Gtk::CheckButton>("enable_easyeffects_gtkcheckbutton");
    device_scroller_ = object<Gtk::ScrolledWindow>("audio_devices_scroller");
    easyeffects_audio_checkbox->signal_clicked().connect([this] { on_enable_easyeffects(easyeffects_audio_checkbox); });
}

void Pellum_QS::on_volume_popover_button_clicked(Gtk::Button*) {
    volume_popover->show_all();
    fit_volume_popover();
    volume_popover->popup();
}

// On a layer surface (anchored to the output's bottom) the popover may stand
// anywhere on the output above its button; a plain window (X) holds its
// popovers inside itself, above or below the button. The lists get what is
// left there once the popover's other parts and its arrow have their share.
void Pellum_QS::fit_volume_popover() {
    Gtk::Widget* top = volume_popover_button->get_toplevel();
    int button_y = 0, unused = 0;
    if (!top || !volume_popover_button->translate_coordinates(*top, 0, 0, unused, button_y)) return;
    int window_h = top->get_allocated_height();
    int button_h = volume_popover_button->get_allocated_height();
    int room = std::max(button_y, window_h - button_y - button_h);
    if (gtk_layer_is_layer_window(window)) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        GdkRectangle area{};
        if (monitor) gdk_monitor_get_workarea(monitor, &area);
        // The window stands on the output's bottom edge.
        if (area.height > window_h) room = area.height - window_h + button_y;
    }
    // What the popover needs beyond its lists: its margins, the effects
    // switch, its frame and arrow.
    device_scroller_->set_max_content_height(-1);
    device_scroller_->set_min_content_height(-1);
    int popover_min = 0, popover_nat = 0, lists_min = 0, lists_nat = 0;
    volume_popover->get_preferred_height(popover_min, popover_nat);
    device_scroller_->get_preferred_height(lists_min, lists_nat);
    constexpr int kArrow = 12;
    int bound = std::max(48, room - (popover_nat - lists_nat) - kArrow);
    device_scroller_->set_max_content_height(bound);
}

namespace {
// The sound server's default device of one kind; "" when it cannot be read.
std::string default_device(const char* which) {
    auto opts = qs::read_options();
    opts.env = {"LC_ALL=C"};
    auto r = pellum::run({"pactl", which}, opts);
    return r.ok() ? std::string(pellum::trim(r.out)) : std::string();
}
}  // namespace

void Pellum_QS::update_audio_devices() {
    auto input_mark = input_moves_.at_read();
    auto output_mark = output_moves_.at_read();
    refresh(device_refresh_, "audio device refresh", [this] { update_audio_devices(); },
            [this, input_mark, output_mark]() -> std::function<void()> {
        auto opts = qs::read_options();
        // A listing that did not come whole (no sound server, one that
        // restarts) is unread: its list shows what it showed.
        auto listing = [&](const char* kind) -> std::optional<qs::AudioDeviceList> {
            auto r = pellum::run({"env", "LC_ALL=C", "pactl", "list", kind}, opts);
            if (r.incomplete()) {
                pellum::log_error_line("Error reading audio devices: " + r.failure_text("env"));
                return std::nullopt;
            }
            if (!r.ok()) return std::nullopt;
            return qs::parse_audio_devices(qs::split_newlines(r.out));
        };
        auto inputs = listing("sources");
        auto outputs = listing("sinks");
        if (!inputs && !outputs) return {};
        std::string default_source = inputs ? default_device("get-default-source") : std::string();
        std::string default_sink = outputs ? default_device("get-default-sink") : std::string();
        return [this, inputs, outputs, default_source, default_sink, input_mark, output_mark] {
            // A list read before the person's latest choice in it would show the old default.
            bool show_inputs = inputs && input_moves_.unmoved_since(input_mark);
            bool show_outputs = outputs && output_moves_.unmoved_since(output_mark);
            // Removed from its box, a managed button would live on unparented.
            auto empty = [](Gtk::Box* box) {
                for (auto* child : box->get_children()) gtk_widget_destroy(child->gobj());
            };
            if (show_inputs) empty(input_audio_box);
            if (show_outputs) empty(output_audio_box);
            if (show_inputs) add_audio_device_buttons(inputs->devices, input_audio_box, true, default_source);
            // A listing that breaks off ends the rebuild where it broke.
            if (inputs && inputs->cut_short) return;
            if (show_outputs) add_audio_device_buttons(outputs->devices, output_audio_box, false, default_sink);
        };
    });
}

void Pellum_QS::add_audio_device_buttons(const std::vector<qs::AudioDevice>& devices, Gtk::Box* box, bool input,
                                         const std::string& default_name) {
    // A group always has one chosen button: a hidden one stands for "none
    // of these", for a default that cannot be read or is not listed.
    auto* none = Gtk::make_managed<Gtk::RadioButton>();
    none->set_no_show_all(true);
    box->pack_start(*none, false, false, 0);
    Gtk::RadioButton::Group device_group = none->get_group();
    std::vector<Gtk::RadioButton*> buttons;
    for (const auto& d : devices) {
        auto* radio_button = Gtk::make_managed<Gtk::RadioButton>(device_group, d.description);
        box->pack_start(*radio_button, false, false, 0);
        buttons.push_back(radio_button);
        radio_button->show();
    }
    if (auto at = qs::device_index(devices, default_name)) buttons[*at]->set_active(true);
    // Connected once the list shows the server's choice: building it sets nothing.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        auto* radio_button = buttons[i];
        std::string name = devices[i].name;
        radio_button->signal_toggled().connect([this, radio_button, name, input] {
            if (input) on_input_device_toggled(radio_button, name);
            else on_output_device_toggled(radio_button, name);
        });
    }
}

void Pellum_QS::on_input_device_toggled(Gtk::RadioButton* button, const std::string& device_name) {
    if (!button->get_active()) return;
    // A choice the server refused: the lists show its default again.
    run_handler_command({"pactl", "set-default-source", device_name}, &input_moves_, false, {},
                        [this] { update_audio_devices(); });
}

void Pellum_QS::on_output_device_toggled(Gtk::RadioButton* button, const std::string& device_name) {
    if (!button->get_active()) return;
    run_handler_command({"pactl", "set-default-sink", device_name}, &output_moves_, false, {},
                        [this] { update_audio_devices(); });
}

void Pellum_QS::on_enable_easyeffects(Gtk::CheckButton*) {
    bool is_running = easyeffects_audio_checkbox->get_active();
    if (is_running) {
        pellum::log_line("on_enable_easyeffects set_true");
        run_handler_command({"bash", "-c", "easyeffects --gapplication-service &"});
    } else {
        pellum::log_line("on_enable_easyeffects set_false");
        run_handler_command({"killall", "easyeffects"});
    }
}
