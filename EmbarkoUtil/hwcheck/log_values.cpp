/*
 * Turns JSON values into readable text and picks out the numbers that can be used. render_value
 * starts a recursive walk in render_into, which appends every part to one string; member_text
 * finds a key first and then takes the same route. Numbers with a fraction go through
 * render_double, which fixed also uses when its own buffer is too small. The functions share no
 * changing state, so they can be called in any order.
 */
#include "hwcheck/log_values.hpp"

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace hwcheck {

namespace {
std::string render_double(double d) {
    // Handled first because neither "nan" nor "inf" contains a point or an e, so the test below
    // would turn them into "nan.0" and "inf.0".
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    // Without this, 3.0 would come out as "3" and look like an integer. A result such as "1e+300"
    // already shows what it is and stays unchanged.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Values from outside are nested no deeper than the JSON reader allows; the
// same bound here keeps the recursion on the stack for any value at all.
// Everything is appended to one string, so the work stays linear in size.
void render_into(std::string& out, const pellum::ordered_json& v, std::size_t depth, bool quoted) {
    using t = pellum::ordered_json::value_t;
    // Only lists and objects are cut off at the bound; a plain value at that depth is still
    // written, since it causes no further recursion.
    if (depth >= pellum::kJsonMaxDepth && v.is_structured()) {
        out += v.is_array() ? "[...]" : "{...}";
        return;
    }
    switch (v.type()) {
        case t::string:
            // Only the outermost value is rendered with quoted off. The text abc alone gives abc,
            // but inside a list it gets quotes.
            if (quoted) out += pellum::render_quoted(v.get_ref<const std::string&>());
            else out += v.get_ref<const std::string&>();
            return;
        case t::number_integer: out += std::to_string(v.get<long long>()); return;
        case t::number_unsigned: out += std::to_string(v.get<unsigned long long>()); return;
        case t::number_float: out += render_double(v.get<double>()); return;
        case t::boolean: out += pellum::render_bool(v.get<bool>()); return;
        case t::null: out += "None"; return;
        case t::array: {
            out += '[';
            // The separator goes before each element except the first, so no trailing comma arises
            // and an empty list gives "[]". A list of 1 and null becomes "[1, None]".
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                render_into(out, e, depth + 1, true);
            }
            out += ']';
            return;
        }
        case t::object: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += pellum::render_quoted(k) + ": ";
                render_into(out, e, depth + 1, true);
            }
            out += '}';
            return;
        }
        // Left for the library's remaining kinds, binary and discarded.
        default: out += v.dump(); return;
    }
}
}  // namespace

std::string render_value(const pellum::ordered_json& v) {
    std::string out;
    render_into(out, v, 0, false);
    return out;
}

std::string fixed(double value, int decimals) {
    char buf[128];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A very large number does not fit: 1e200 needs 201 digits before the point. It is then
    // written as "1e+200", without the requested decimals.
    if (res.ec != std::errc()) return render_double(value);
    return std::string(buf, res.ptr);
}

std::string member_text(const pellum::ordered_json& obj, const std::string& key, const std::string& fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it == obj.end() ? fallback : render_value(*it);
}

std::optional<double> number_in_range(const pellum::ordered_json& v, double lo, double hi) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // The finite check is needed for NaN, which is neither below lo nor above hi and would pass
    // the range test. Both bounds themselves are accepted.
    if (!std::isfinite(d) || d < lo || d > hi) return std::nullopt;
    return d;
}

std::string answer_excerpt(std::string_view answer) { return pellum::log_excerpt(answer, 300, false); }

std::string kind_name(const pellum::ordered_json& v) {
    using t = pellum::ordered_json::value_t;
    switch (v.type()) {
        case t::string: return "text";
        case t::number_integer:
        case t::number_unsigned:
        case t::number_float: return "number";
        case t::boolean: return "boolean";
        case t::null: return "null";
        case t::array: return "list";
        case t::object: return "object";
        default: return "value";
    }
}

}  // namespace hwcheck
