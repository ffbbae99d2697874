// Brightness through `light`, the default output's volume through `wpctl`.
#include "core/process.hpp"
#include "pellum_qs.hpp"

namespace {
Gtk::Scale* new_scale(double min, double max, double step) {
    return Gtk::manage(Glib::wrap(GTK_SCALE(gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, min, max, step))));
}
}  // namespace

void Pellum_QS::setup_sliders() {
    brightness_slider = new_scale(1, 100, 1);
    volume_slider = new_scale(0, 100, 1);
    brightness_slider->set_draw_value(false);
    volume_slider->set_draw_value(false);
    object<Gtk::Box>("brightness_slider_gtkbox")->pack_start(*brightness_slider, true, true, 0);
    object<Gtk::Box>("volume_slider_gtkbox")->pack_start(*volume_slider, true, true, 0);
    brightness_conn_ = brightness_slider->signal_value_changed().connect([this] { on_brightness_changed(brightness_slider); });
    volume_conn_ = volume_slider->signal_value_changed().connect([this] { on_volume_changed(volume_slider); });
}

void Pellum_QS::update_slider_states() {
    auto brightness_mark = brightness_moves_.at_read();
    auto volume_mark = volume_moves_.at_read();
    refresh(slider_refresh_, "slider refresh", [this] { update_slider_states(); },
            [this, brightness_mark, volume_mark]() -> std::function<void()> {
        auto opts = qs::read_options();
        auto light = pellum::run({"light", "-G"}, opts);
        if (light.not_found || light.spawn_failed) return {};
        auto wpctl = pellum::run({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}, opts);
        if (wpctl.not_found || wpctl.spawn_failed) return {};
        auto reading = qs::read_sliders(light.ok(), light.out, wpctl.ok(), wpctl.out);
        return [this, reading, brightness_mark, volume_mark] {
            // Showing a value writes nothing: a volume above the top shows at
            // the top, a brightness of 0 at 1 %, and both stay as they are
            // until the person moves the slider.
            qs::BlockedHandler b(brightness_conn_), v(volume_conn_);
            // A value read before the person's latest move would undo it.
            if (reading.brightness && brightness_moves_.unmoved_since(brightness_mark))
                pellum::guarded("", [&] { brightness_slider->set_value(*reading.brightness); });
            if (reading.volume && volume_moves_.unmoved_since(volume_mark))
                pellum::guarded("", [&] { volume_slider->set_value(*reading.volume); });
        };
    });
}

// A drag reports many values while a command runs: only the latest waits.
// A set that fails (the sound server restarting) reads the slider again, so
// it shows the level the system has.
void Pellum_QS::on_brightness_changed(Gtk::Scale* slider) {
    run_handler_command({"light", "-S", qs::value_text(slider->get_value())}, &brightness_moves_, true, {},
                        [this] { update_slider_states(); });
}

void Pellum_QS::on_volume_changed(Gtk::Scale* slider) {
    run_handler_command({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", qs::value_text(slider->get_value() / 100)},
                        &volume_moves_, true, {}, [this] { update_slider_states(); });
}
