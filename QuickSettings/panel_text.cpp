/*
 * Turns the plain text that command-line tools print, and colours read as numbers, into the
 * values, label texts and CSS the panel shows. The functions touch no widget and keep no state
 * between calls, so their results depend only on their arguments. Text that cannot be read comes
 * back as an empty optional, an empty string or a reset style rather than as an error, and the
 * caller decides what to show. Small parsers such as parse_number, split_words and label_text do
 * the reading for the larger functions. The colour functions pass through readable_colour before a
 * number becomes CSS.
 */
#include "panel_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <glib.h>

#include "core/text.hpp"

namespace qs {
namespace {

// ASCII white space only, whatever the locale, so the bytes of a multi-byte UTF-8 character never
// split a word.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text after the first `key`, up to a second one if the line holds it.
std::optional<std::string> field_after(const std::string& line, std::string_view key) {
    size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    size_t from = at + key.size();
    size_t to = line.find(key, from);
    return std::string(pellum::trim(std::string_view(line).substr(from, to == std::string::npos ? std::string::npos : to - from)));
}

// `channel` is within 0..1.
std::string channel_text(double channel) {
    // The whole part of channel x 255, truncated toward zero.
    int v = static_cast<int>(std::trunc(channel * 255.0));
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

// Writes the shortest digits that read back as the same double, always with a sign of being a
// float: 150 gives "150.0". Decimal exponents from -4 to 15 are written out in full, others keep
// an exponent of at least two digits, as in "1e+16" or "1.5e-07".
std::string value_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);  // [-]d[.ddd]e(+|-)XX
    std::string sign;
    // The sign comes off first so that index 0 is the first digit and index 1 the point. Negative
    // zero keeps its sign and ends as "-0.0".
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    size_t e_at = sci.find('e');
    int exp = std::atoi(sci.c_str() + e_at + 1);
    std::string digits = sci.substr(0, e_at);
    if (digits.size() > 1) digits.erase(1, 1);  // drop the point
    if (exp >= -4 && exp < 16) {
        std::string out;
        if (exp >= 0) {
            // 150 arrives as "1.5e+02": digits "15", three whole places, so one zero is appended.
            // 12.5 has digits "125" and two whole places, so the point goes after "12".
            size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out = digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // 0.00012 arrives as "1.2e-04": three zeros follow the point, then "12".
            out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        }
        return sign + out;
    }
    std::string mant = digits.size() > 1 ? digits.substr(0, 1) + "." + digits.substr(1) : digits;
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return sign + mant + ebuf;
}

// Accepts a number only if it fills the whole trimmed text: "0.5x" and a value out of double's
// range both give nothing. The decimal point is a dot in every locale. "inf" and "nan" do parse,
// so callers that divide or scale must check for them.
std::optional<double> parse_number(std::string_view text) {
    std::string_view t = pellum::trim(text);
    // from_chars takes a leading minus but refuses a plus.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty() || t[0] == '+') return std::nullopt;
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Keeps empty lines, unlike split_words: "a\n" gives "a" and "", and empty text gives one empty
// line.
std::vector<std::string> split_newlines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

SliderReading read_sliders(bool light_ok, std::string_view light_out, bool wpctl_ok, std::string_view wpctl_out) {
    SliderReading r;
    if (light_ok) r.brightness = parse_number(light_out);
    auto words = split_words(wpctl_out);
    // A server that is briefly away prints nothing: that is no reading, not 0.
    if (wpctl_ok && words.size() > 1) {
        // The number is the second word: "Volume: 0.45" becomes 45, and words after it are
        // ignored. Brightness above is taken unscaled.
        if (auto v = parse_number(words[1])) r.volume = *v * 100.0;
    }
    return r;
}

// Wi-Fi needs the exact word, so the caller trims its text first. Airplane mode is the absence of
// "enabled", which empty text satisfies too. Bluetooth needs both phrases somewhere in the
// listing, so a listing without an adapter reads as off.
RadioStates read_radios(std::string_view wifi, std::string_view airplane, std::string_view bt) {
    RadioStates s;
    s.wifi = wifi == "enabled";
    s.airplane = airplane.find("enabled") == std::string_view::npos;
    s.bluetooth = bt.find("Soft blocked: no") != std::string_view::npos && bt.find("Hard blocked: no") != std::string_view::npos;
    return s;
}

std::string label_text(std::string_view text, std::size_t max_chars) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    // The cut counts characters, which is why invalid bytes are replaced first. The result is
    // copied into `out` before GLib's buffer is freed.
    std::string out(pellum::utf8_prefix(valid, max_chars));
    g_free(valid);
    return out;
}

// Gives one space for each line break, with CR LF counting as one break; "a\n\nb" therefore keeps
// two spaces. Expects UTF-8, since the Unicode breaks are matched by their bytes.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::string_view rest = text.substr(i);
        if (c == '\r' && rest.size() > 1 && rest[1] == '\n') {
            out += ' ';
            ++i;
        } else if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            out += ' ';
        } else if (rest.substr(0, 2) == "\xc2\x85") {  // next line
            out += ' ';
            // The loop's own step passes one byte, so only the remaining bytes of the sequence are
            // skipped here and below.
            i += 1;
        } else if (rest.substr(0, 3) == "\xe2\x80\xa8" || rest.substr(0, 3) == "\xe2\x80\xa9") {  // line, paragraph separator
            out += ' ';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Pairs each "Name:" line with the next "Description:" line. A new name replaces one still
// waiting, and a description with no name waiting is ignored. Reaching kMaxDevices ends the list
// without marking it cut short, while a field lacking the space after its colon returns the
// devices found so far with cut_short set.
AudioDeviceList parse_audio_devices(const std::vector<std::string>& lines) {
    AudioDeviceList list;
    std::optional<std::string> current;
    for (const auto& line : lines) {
        if (list.devices.size() == kMaxDevices) break;
        if (line.find("Name:") != std::string::npos) {
            auto name = field_after(line, "Name: ");
            if (!name) {
                list.cut_short = true;
                return list;
            }
            current = std::move(name);
        }
        if (line.find("Description:") != std::string::npos && current && !current->empty()) {
            auto desc = field_after(line, "Description: ");
            if (!desc) {
                list.cut_short = true;
                return list;
            }
            // An overlong name is dropped, not shortened, because device_index compares names
            // whole and a shortened one would no longer match.
            if (current->size() <= kMaxDeviceName) list.devices.push_back({*current, label_text(*desc)});
            // Cleared so that a second description under the same name adds no duplicate.
            current.reset();
        }
    }
    return list;
}

std::optional<std::size_t> device_index(const std::vector<AudioDevice>& devices, std::string_view name) {
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name) return i;
    return std::nullopt;
}

// One non-finite channel discards the whole colour for the default one. The test must precede the
// clamp, which lets NaN through, and converting NaN to an integer in channel_text would be
// undefined.
Rgba readable_colour(const Rgba& c) {
    for (double v : {c.red, c.green, c.blue, c.alpha})
        if (!std::isfinite(v)) return {};
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return {unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha)};
}

Rgba unpremultiply(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha) {
    // Avoids dividing by zero; a fully transparent pixel holds no colour to recover.
    if (alpha == 0) return {};
    double a = alpha;
    // Colour and alpha are both bytes, so their ratio is already within the 0..1 scale: red 64
    // with alpha 128 gives 0.5.
    return {red / a, green / a, blue / a, alpha / 255.0};
}

// The alpha text is inserted as given and the colour's own alpha is not used: red 1, green 0.5,
// blue 0 with "0.8" gives "rgba(255, 127, 0, 0.8)".
std::string rgba_text(const Rgba& colour, std::string_view alpha) {
    Rgba c = readable_colour(colour);
    return "rgba(" + channel_text(c.red) + ", " + channel_text(c.green) + ", " + channel_text(c.blue) + ", " +
           std::string(alpha) + ")";
}

// The colours go in verbatim, so they must already be valid CSS. Checked buttons are left out and
// keep their own style.
std::string theme_style(const std::string& bg_rgba, const std::string& bd_rgba, const std::string& text_rgba) {
    std::string css;
    css += "\n        .qs_cp > button:not(:checked) {\n            background-color: ";
    css += bg_rgba;
    css += ";\n            color: ";
    css += text_rgba;
    css += ";\n        }\n        \n        .qs_mp > * {\n            background-color: ";
    css += bg_rgba;
    css += ";\n            border-color: ";
    css += bd_rgba;
    css += ";\n            color: ";
    css += text_rgba;
    css += ";\n        }\n        \n        .qs_sliders > * {\n            background-color: ";
    css += bg_rgba;
    css += ";\n            border-color: ";
    css += bd_rgba;
    css += ";\n            color: ";
    css += text_rgba;
    css += ";\n        }\n        ";
    return css;
}

std::string safe_art_url(std::string_view url) {
    if (url.empty() || !g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr)) return "";
    // A scheme first: letters, then letters, digits, "+", "-" or ".", then ":".
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return "";
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(url[0])) return "";
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return "";
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : url) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7f) return "";
        bool plain = b < 0x80 && b != '\'' && b != '"' && b != '\\' && b != '(' && b != ')' && b != ' ' &&
                     b != '{' && b != '}' && b != ';' && b != '<' && b != '>';
        if (plain) {
            out += ch;
        } else {
            // Each byte is escaped on its own, so "é" becomes "%C3%A9".
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::optional<std::string> file_url_path(std::string_view url) {
    if (url.size() < 5 || g_ascii_strncasecmp(url.data(), "file:", 5) != 0) return std::nullopt;
    std::string u(url);
    // g_filename_from_uri stops at a NUL, so the path would be that of a shorter URL.
    if (u.find('\0') != std::string::npos) return std::nullopt;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(u.c_str(), &host, nullptr);
    // Another machine's file is no local path.
    bool local = path && (!host || std::string_view(host) == "localhost");
    std::optional<std::string> out;
    if (local) out = path;
    g_free(host);
    g_free(path);
    return out;
}

std::string track_style(std::string_view art_url) {
    // url('') would have GTK load the working directory as a picture.
    std::string url = safe_art_url(art_url);
    if (url.empty()) return std::string(kResetStyle);
    // The quotes hold because safe_art_url has escaped any apostrophe or backslash.
    return ".qs_mpc { background-image: url('" + url + "'); color: white; text-shadow: 0px 2px 8px black; }";
}

// Dropping the point turns seconds with six decimals into microseconds, the unit of mpris:length:
// "12.345678" becomes "12345678".
std::string position_text(std::string_view out) {
    std::string s;
    for (char c : out)
        if (c != '.') s += c;
    return std::string(pellum::trim(s));
}

std::optional<double> progress_fraction(std::string_view position, std::string_view length) {
    auto p = parse_number(position);
    auto l = parse_number(length);
    // A missing or zero length gives no fraction, and the caller then hides the bar. For example,
    // 50000000 of 200000000 gives 0.25.
    if (!p || !l || *l == 0 || !std::isfinite(*p) || !std::isfinite(*l)) return std::nullopt;
    return *p / *l;
}

}  // namespace qs
