#pragma once
// One panel per test, built in its data folder with a temporary HOME and
// stand-ins first on PATH. The stand-ins for nmcli and rfkill keep the radio
// states in files, so a command changes what the next probe reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "harness/harness.hpp"
#include "pellum_qs.hpp"
#include "shell/gtkmm_init.hpp"

namespace qs_test {

using Calls = std::vector<std::vector<std::string>>;

inline const char* kNmcli = R"SH(st="$dir/wifi.state"
[ -f "$st" ] || echo enabled >"$st"
case "$*" in
  "radio wifi"|"radio all") [ -f "$dir/nmcli.hang" ] && sleep "$(cat "$dir/nmcli.hang")" ;;
esac
case "$*" in
  "radio wifi")
    if [ -f "$dir/wifi.slow" ]; then out=$(cat "$st"); rm -f "$dir/wifi.slow"; sleep 1; echo "$out"; exit 0; fi
    cat "$st" ;;
  "radio all") printf 'WIFI-HW  WIFI      WWAN-HW  WWAN\nenabled  %s  enabled  enabled\n' "$(cat "$st")" ;;
  "radio wifi on"|"radio all on") echo enabled >"$st" ;;
  "radio wifi off"|"radio all off") echo disabled >"$st" ;;
esac
)SH";

inline const char* kRfkill = R"SH(soft=$(cat "$dir/bt.soft" 2>/dev/null || echo no)
hard=$(cat "$dir/bt.hard" 2>/dev/null || echo no)
case "$*" in
  "list bluetooth") printf '0: hci0: Bluetooth\n\tSoft blocked: %s\n\tHard blocked: %s\n' "$soft" "$hard" ;;
  "block bluetooth") echo yes >"$dir/bt.soft" ;;
  "unblock bluetooth") echo no >"$dir/bt.soft" ;;
esac
)SH";

inline const char* kLight = R"SH(case "${1:-}" in
  -G) [ -f "$dir/light.fail" ] && exit 1; cat "$dir/light.value" 2>/dev/null ;;
esac
)SH";

inline const char* kWpctl = R"SH(case "${1:-}" in
  get-volume) [ -f "$dir/wpctl.fail" ] && exit 1; cat "$dir/wpctl.value" 2>/dev/null ;;
esac
)SH";

inline const char* kPactl = R"SH(case "${1:-}" in
  list) cat "$dir/pactl.$2" 2>/dev/null ;;
  get-default-sink|get-default-source) [ -f "$dir/pactl.$1" ] || exit 1; cat "$dir/pactl.$1" ;;
esac
)SH";

inline const char* kPlayerctl = R"SH([ -f "$dir/player.sleep" ] && sleep "$(cat "$dir/player.sleep")"
case "${1:-}" in
  status) cat "$dir/player.status" 2>/dev/null ;;
  metadata) cat "$dir/player.$2" 2>/dev/null ;;
  position) cat "$dir/player.position" 2>/dev/null ;;
esac
)SH";

// The device buttons a list shows (the hidden one that stands for "none of
// these" left out), in their order.
inline std::vector<Gtk::RadioButton*> device_buttons(Gtk::Box* box) {
    std::vector<Gtk::RadioButton*> out;
    for (auto* w : box->get_children())
        if (auto* rb = dynamic_cast<Gtk::RadioButton*>(w); rb && rb->get_visible()) out.push_back(rb);
    return out;
}

// Builds the panel in its data folder (it loads ui/ and locales/ from there).
inline std::unique_ptr<Pellum_QS> make_panel() {
    pellum::load_translation_component();
    std::string data = pellum::test::build_dir() + "/share/pellum/QuickSettings";
    char old[4096];
    if (!::getcwd(old, sizeof old) || ::chdir(data.c_str()) != 0) throw std::runtime_error("cannot enter " + data);
    std::unique_ptr<Pellum_QS> panel;
    try {
        panel = std::make_unique<Pellum_QS>();
    } catch (...) {
        if (::chdir(old) != 0) {}
        throw;
    }
    if (::chdir(old) != 0) throw std::runtime_error("cannot go back");
    return panel;
}

class PanelTest : public ::testing::Test {
protected:
    GtkReady gtk;
    pellum::test::TempHome home;
    pellum::test::StubDir stubs{{"systemctl", "killall", "kdeconnect-settings", "easyeffects"}};
    std::unique_ptr<Pellum_QS> qs;

    PanelTest() {
        stubs.script("nmcli", kNmcli);
        stubs.script("rfkill", kRfkill);
        stubs.script("light", kLight);
        stubs.script("wpctl", kWpctl);
        stubs.script("pactl", kPactl);
        stubs.script("playerctl", kPlayerctl);
        put("light.value", "45.00\n");
        put("wpctl.value", "Volume: 0.45\n");
    }
    ~PanelTest() override { qs.reset(); }

    // A player that plays `title` by Nina, with `art` as its art URL.
    void player(const std::string& title, const std::string& art) {
        put("player.status", "Playing\n");
        put("player.artist", "Nina\n");
        put("player.title", title + "\n");
        put("player.mpris:length", "10000000\n");
        put("player.position", "2.500000\n");
        put("player.mpris:artUrl", art + "\n");
    }
    void put(const std::string& name, const std::string& text) { pellum::test::write_text(stubs.path() + "/" + name, text); }
    void drop(const std::string& name) { ::unlink((stubs.path() + "/" + name).c_str()); }
    // A command that is on PATH first but cannot start. Removing its stand-in
    // instead would let the machine's real program answer.
    void unstartable(const std::string& command) {
        std::string path = stubs.path() + "/" + command;
        ::unlink(path.c_str());
        pellum::test::write_text(path, "#!/nonexistent/interpreter\n");
        ::chmod(path.c_str(), 0755);
    }
    std::string state(const std::string& name) const {
        return std::string(pellum::trim(pellum::test::read_text(stubs.path() + "/" + name)));
    }

    void start() {
        qs = make_panel();
        quiet();
    }

    // Calls other than the once-a-second media poll.
    Calls calls() const {
        Calls out;
        for (auto& c : stubs.calls())
            if (c[0] != "playerctl") out.push_back(c);
        return out;
    }
    // The calls that change the system: every command a control's handler runs.
    Calls set_commands() const {
        Calls out;
        for (auto& c : stubs.calls()) {
            const std::string& a = c.size() > 1 ? c[1] : "";
            bool set = (c[0] == "light" && a == "-S") || (c[0] == "wpctl" && a == "set-volume") ||
                       (c[0] == "nmcli" && c.size() > 3) || (c[0] == "rfkill" && a != "list") ||
                       (c[0] == "pactl" && a.rfind("set-", 0) == 0);
            if (set) out.push_back(c);
        }
        return out;
    }
    // Calls of `command` whose arguments are exactly `args`.
    size_t count(const std::vector<std::string>& argv) const {
        size_t n = 0;
        for (auto& c : stubs.calls())
            if (c == argv) ++n;
        return n;
    }
    // Runs the loop until no stand-in has been called for a while, so every
    // refresh (and the refreshes they start) has been applied.
    void quiet() {
        size_t seen = calls().size();
        auto last = std::chrono::steady_clock::now();
        auto end = last + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            pellum::test::iterate_for(std::chrono::milliseconds(50));
            size_t now = calls().size();
            if (now != seen) {
                seen = now;
                last = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(500)) {
                return;
            }
        }
    }
    // Opens the panel as SIGUSR1 does and waits for the opening to end.
    void open() {
        qs->signal_handler(SIGUSR1);
        ASSERT_TRUE(pellum::test::iterate_until([&] { return !qs->_debounce; }));
    }
    void close() {
        qs->signal_handler(SIGUSR1);
        ASSERT_TRUE(pellum::test::iterate_until([&] {
            return !qs->_debounce && !gtk_widget_get_visible(GTK_WIDGET(qs->window));
        }));
    }
    bool has_class(const char* name) const { return gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(qs->window)), name); }
};

}  // namespace qs_test
