// The volume popover: input and output device lists from pactl, and the
// EasyEffects switch.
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
    easyeffects_audio_checkbox->signal_clicked().connect([this] { on_enable_easyeffects(easyeffects_audio_checkbox); });
}

void Pellum_QS::on_volume_popover_button_clicked(Gtk::Button*) {
    volume_popover->show_all();
    volume_popover->popup();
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
        auto sources = pellum::run({"env", "LC_ALL=C", "pactl", "list", "sources"}, opts);
        if (sources.incomplete()) {
            pellum::log_error_line("Error reading audio devices: " + sources.failure_text("env"));
            return {};
        }
        auto sinks = pellum::run({"env", "LC_ALL=C", "pactl", "list", "sinks"}, opts);
        if (sinks.incomplete()) {
            pellum::log_error_line("Error reading audio devices: " + sinks.failure_text("env"));
            return {};
        }
        auto inputs = qs::parse_audio_devices(qs::split_newlines(sources.out));
        auto outputs = qs::parse_audio_devices(qs::split_newlines(sinks.out));
        std::string default_source = default_device("get-default-source");
        std::string default_sink = default_device("get-default-sink");
        return [this, inputs, outputs, default_source, default_sink, input_mark, output_mark] {
            // A list read before the person's latest choice in it would show the old default.
            bool show_inputs = input_moves_.unmoved_since(input_mark);
            bool show_outputs = output_moves_.unmoved_since(output_mark);
            // Removed from its box, a managed button would live on unparented.
            auto empty = [](Gtk::Box* box) {
                for (auto* child : box->get_children()) gtk_widget_destroy(child->gobj());
            };
            if (show_inputs) empty(input_audio_box);
            if (show_outputs) empty(output_audio_box);
            if (show_inputs) add_audio_device_buttons(inputs.devices, input_audio_box, true, default_source);
            // A listing that breaks off ends the rebuild where it broke.
            if (inputs.cut_short) return;
            if (show_outputs) add_audio_device_buttons(outputs.devices, output_audio_box, false, default_sink);
        };
    });
}

void Pellum_QS::add_audio_device_buttons(const std::vector<qs::AudioDevice>& devices, Gtk::Box* box, bool input,
                                         const std::string& default_name) {
    Gtk::RadioButton::Group device_group;
    std::vector<Gtk::RadioButton*> buttons;
    for (const auto& d : devices) {
        // The first button starts the group and so comes up selected.
        auto* radio_button = buttons.empty() ? Gtk::make_managed<Gtk::RadioButton>(d.description)
                                             : Gtk::make_managed<Gtk::RadioButton>(device_group, d.description);
        box->pack_start(*radio_button, false, false, 0);
        if (buttons.empty()) device_group = radio_button->get_group();
        buttons.push_back(radio_button);
        radio_button->show();
    }
    // The server's default is the chosen one; when it cannot be read, the first.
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
    run_handler_command({"pactl", "set-default-source", device_name}, &input_moves_);
}

void Pellum_QS::on_output_device_toggled(Gtk::RadioButton* button, const std::string& device_name) {
    if (!button->get_active()) return;
    run_handler_command({"pactl", "set-default-sink", device_name}, &output_moves_);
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
