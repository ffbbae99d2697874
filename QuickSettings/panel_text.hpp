#pragma once
// The panel's text rules, kept apart from the widgets: how values read from
// outside commands become widget states, and how the panel writes values and
// style text back. All locale-independent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// Bounds on what comes from outside: a tool's captured output (more is a
// failed read), a text shown in a label (in characters), a device name, and
// the devices listed of each kind.
inline constexpr std::size_t kMaxToolOutput = 1 << 20;
inline constexpr std::size_t kMaxLabelChars = 300;
inline constexpr std::size_t kMaxDeviceName = 512;
inline constexpr std::size_t kMaxDevices = 64;

// `text` as a label may show it: invalid UTF-8 replaced, cut to `max_chars`
// characters.
std::string label_text(std::string_view text, std::size_t max_chars = kMaxLabelChars);

// `text` on one line: each line break (CR LF, LF, CR, VT, FF, NEL, U+2028,
// U+2029) becomes one space.
std::string one_line(std::string_view text);

// A double as the shortest text that reads back as the same double, with at
// least one digit after the point (45 -> "45.0", 0.45 -> "0.45"); tiny and
// huge values in exponent form ("5e-05").
std::string value_text(double v);

// A decimal number with optional surrounding white space ("45.00", "1e3",
// "-2"); nothing for anything else, the empty text included.
std::optional<double> parse_number(std::string_view text);

// Splits at runs of white space, dropping empty words.
std::vector<std::string> split_words(std::string_view text);
// Splits at every newline; the text after the last one is one more element.
std::vector<std::string> split_newlines(std::string_view text);

// What one slider refresh read; an empty value moves no slider.
struct SliderReading {
    std::optional<double> brightness;  // percent
    std::optional<double> volume;      // percent
};
// `light_ok` / `wpctl_ok`: the read command exited with status 0.
SliderReading read_sliders(bool light_ok, std::string_view light_out, bool wpctl_ok, std::string_view wpctl_out);

struct RadioStates {
    bool wifi = false;
    bool airplane = false;
    bool bluetooth = false;
};
// From the three probes' outputs: Wi-Fi and airplane stripped, Bluetooth as printed.
RadioStates read_radios(std::string_view wifi, std::string_view airplane, std::string_view bt);

struct AudioDevice {
    std::string name;
    std::string description;
};
struct AudioDeviceList {
    std::vector<AudioDevice> devices;
    // A name or description line without its ": " ended the list early.
    bool cut_short = false;
};
// The devices of a `pactl list sources|sinks` listing, in listing order: the
// first kMaxDevices, descriptions as label_text, a name longer than
// kMaxDeviceName skipping its device (cut, it would name another one).
AudioDeviceList parse_audio_devices(const std::vector<std::string>& lines);
// The position of the device named `name`; nothing when none is.
std::optional<std::size_t> device_index(const std::vector<AudioDevice>& devices, std::string_view name);

struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 0;
};
// A colour as the panel uses it: a channel out of 0..1 clamped to it; one
// that is not a number makes the whole colour unreadable, (0, 0, 0, 0).
Rgba readable_colour(const Rgba& c);
// A cairo ARGB32 pixel (premultiplied) back to a plain colour.
Rgba unpremultiply(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha);
// "rgba(R, G, B, ALPHA)" with each channel as the whole part of channel x 255
// (of the readable colour, so always 0 to 255).
std::string rgba_text(const Rgba& c, std::string_view alpha);
// The style generated from the theme's background and text colours.
std::string theme_style(const std::string& bg_rgba, const std::string& bd_rgba, const std::string& text_rgba);

// The local path a `file:` URL names; nothing for other URLs and for
// URLs that do not decode.
std::optional<std::string> file_url_path(std::string_view url);

// The media card's style for a track's art: white, shadowed text over the
// picture; for a URL that safe_art_url refuses (the empty one included)
// the card without art, kResetStyle.
std::string track_style(std::string_view art_url);
// The card without art (no player, or a track without a picture): the
// theme's text colour, through the card, for its labels and its buttons.
inline constexpr std::string_view kResetStyle =
    ".qs_mpc { background-image: none; }\n.qs_mpc button { color: inherit; }";
// The art URL as it may stand inside url('...'): a URI with a scheme, valid
// UTF-8 and no control characters, with quotes, backslashes, brackets, white
// space and non-ASCII bytes percent-encoded; "" for anything else.
std::string safe_art_url(std::string_view url);
// `playerctl position` output as microseconds text: points removed, stripped.
std::string position_text(std::string_view out);
// position / length, or nothing when either is not a number or length is 0.
std::optional<double> progress_fraction(std::string_view position, std::string_view length);

}  // namespace qs
