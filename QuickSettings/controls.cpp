// Radio toggles (Wi-Fi, airplane mode, Bluetooth) and the action buttons.
#include <algorithm>

#include <glib.h>
#include <fontconfig/fontconfig.h>

#include "core/atomic_file.hpp"
#include "core/json_util.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "pellum_qs.hpp"

namespace {
// The toggles and buttons whose labels the panel's width must hold.
constexpr const char* kLabelledButtonIds[] = {
    "wireless_network_toggle_button", "airplane_mode_toggle_button", "wireless_bluetooth_toggle_button",
    "kde_connect_normal_button",      "pc_logout_normal_button",     "pc_sleep_normal_button",
    "pc_reboot_normal_button",        "pc_shutdown_normal_button"};
// Bounds on the language files read for measuring.
constexpr std::size_t kMaxLanguageFiles = 64;
constexpr std::size_t kMaxLanguageFileBytes = 1 << 20;

std::vector<std::string> language_files(const std::string& dir) {
    std::vector<std::string> out;
    GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
    if (!d) return out;
    while (const char* name = g_dir_read_name(d)) {
        std::string n = name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) out.push_back(dir + "/" + n);
        if (out.size() >= kMaxLanguageFiles) break;
    }
    g_dir_close(d);
    return out;
}
}  // namespace

std::vector<Gtk::Button*> Pellum_QS::labelled_buttons() {
    std::vector<Gtk::Button*> out;
    for (const char* id : kLabelledButtonIds) out.push_back(object<Gtk::Button>(id));
    return out;
}

void Pellum_QS::read_button_label_keys() {
    button_label_keys_.clear();
    for (const char* id : kLabelledButtonIds) button_label_keys_.push_back(object<Gtk::Button>(id)->get_label().raw());
    // Every shipped language's text of each key, as the translation component
    // shows it; the current language's text is measured besides.
    for (const auto& path : language_files("./locales")) {
        pellum::guarded("", [&] {
            auto bytes = pellum::read_file(path, kMaxLanguageFileBytes);
            if (!bytes) return;
            auto table = pellum::parse_json(*bytes);
            if (!table.is_object()) return;
            // "ru_RU.json": the language its texts are shown in.
            std::string code = path.substr(path.rfind('/') + 1);
            code = code.substr(0, code.size() - 5);
            for (const auto& key : button_label_keys_) {
                auto it = table.find(key);
                if (it != table.end() && it->is_string())
                    button_label_texts_[key].push_back({code, it->get<std::string>()});
            }
        });
    }
}

namespace {
// fontconfig's name of a language code: "ru_RU" -> "ru", "zh_TW" -> "zh-tw"
// (the Chinese scripts differ by region).
std::string fc_language(const std::string& code) {
    std::string lang = pellum::ascii_lower(code);
    std::replace(lang.begin(), lang.end(), '_', '-');
    if (lang.rfind("zh", 0) != 0) lang = lang.substr(0, lang.find('-'));
    return lang;
}

// The family `families` (a font description's list) resolves to for text of
// `language`, as in a session running in that language: the system's fonts
// for a family name such as "Sans" differ from language to language.
std::string family_for(const std::string& families, const std::string& language) {
    FcPattern* pattern = FcPatternCreate();
    std::size_t at = 0;
    while (at <= families.size()) {
        std::size_t end = std::min(families.find(',', at), families.size());
        std::string family(pellum::trim(std::string_view(families).substr(at, end - at)));
        if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        at = end + 1;
    }
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(fc_language(language).c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string out;
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
        out = reinterpret_cast<const char*>(name);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return out.empty() ? families : out;
}
}  // namespace

void Pellum_QS::fit_button_label(Gtk::Label* label, const std::string& key) {
    Pango::FontDescription font = label->get_pango_context()->get_font_description();
    std::string cache_key = key + "|" + font.to_string().raw();
    auto cached = button_label_widths_.find(cache_key);
    int widest = 0;
    if (cached != button_label_widths_.end()) {
        widest = cached->second;
    } else {
        auto measure = [&](const Glib::ustring& text, const Pango::FontDescription& desc) {
            auto layout = label->create_pango_layout(text);
            layout->set_font_description(desc);
            int w = 0, h = 0;
            layout->get_pixel_size(w, h);
            widest = std::max(widest, w);
        };
        measure(label->get_text(), font);
        // Each language's text in the font that language's session shows it in.
        if (auto it = button_label_texts_.find(key); it != button_label_texts_.end())
            for (const auto& [language, text] : it->second) {
                Pango::FontDescription desc = font;
                desc.set_family(family_for(font.get_family().raw(), language));
                measure(text, desc);
            }
        button_label_widths_[cache_key] = widest;
    }
    int now = -1, unused = -1;
    label->get_size_request(now, unused);
    if (now != widest) label->set_size_request(widest, -1);
}

void Pellum_QS::setup_controls() {
    wifi_toggle = object<Gtk::ToggleButton>("wireless_network_toggle_button");
    airplane_toggle = object<Gtk::ToggleButton>("airplane_mode_toggle_button");
    bluetooth_toggle = object<Gtk::ToggleButton>("wireless_bluetooth_toggle_button");
    kde_connect_button = object<Gtk::Button>("kde_connect_normal_button");
    pc_shutdown_button = object<Gtk::Button>("pc_shutdown_normal_button");
    pc_reboot_button = object<Gtk::Button>("pc_reboot_normal_button");
    pc_sleep_button = object<Gtk::Button>("pc_sleep_normal_button");
    pc_logout_button = object<Gtk::Button>("pc_logout_normal_button");
    // A row of four equal buttons takes four times its widest label. Each
    // label asks for the width of its longest translation, measured in its
    // own font (again whenever its style changes), so the panel has one width
    // in every shipped language and shows every label whole.
    auto buttons = labelled_buttons();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        Gtk::Button* b = buttons[i];
        auto* label = dynamic_cast<Gtk::Label*>(b->get_child());
        if (!label) continue;
        // The whole label as the tooltip too, before the description where there is one.
        Glib::ustring tip = b->get_tooltip_text();
        b->set_tooltip_text(tip.empty() ? label->get_text() : label->get_text() + "\n" + tip);
        std::string key = i < button_label_keys_.size() ? button_label_keys_[i] : std::string();
        fit_button_label(label, key);
        label->signal_style_updated().connect([this, label, key] {
            pellum::guarded("label width", [&] { fit_button_label(label, key); });
        });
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
// The session actions never wait behind the toggles' and sliders' commands.
void Pellum_QS::on_pc_shutdown_clicked(Gtk::Button*) { run_session_action({"systemctl", "poweroff"}); }
void Pellum_QS::on_pc_reboot_clicked(Gtk::Button*) { run_session_action({"systemctl", "reboot"}); }
void Pellum_QS::on_pc_sleep_clicked(Gtk::Button*) { run_session_action({"systemctl", "suspend"}); }
void Pellum_QS::on_pc_logout_clicked(Gtk::Button*) { run_session_action({"killall", "wayfire"}); }
