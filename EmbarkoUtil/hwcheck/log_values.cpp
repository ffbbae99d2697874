#include "hwcheck/log_values.hpp"

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace hwcheck {

namespace {
std::string render_double(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string render_nested(const pellum::ordered_json& v) {
    return v.is_string() ? pellum::render_quoted(v.get_ref<const std::string&>()) : render_value(v);
}
}  // namespace

std::string render_value(const pellum::ordered_json& v) {
    using t = pellum::ordered_json::value_t;
    switch (v.type()) {
        case t::string: return v.get<std::string>();
        case t::number_integer: return std::to_string(v.get<long long>());
        case t::number_unsigned: return std::to_string(v.get<unsigned long long>());
        case t::number_float: return render_double(v.get<double>());
        case t::boolean: return pellum::render_bool(v.get<bool>());
        case t::null: return "None";
        case t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                out += render_nested(e);
            }
            return out + "]";
        }
        case t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += pellum::render_quoted(k) + ": " + render_nested(e);
            }
            return out + "}";
        }
        default: return v.dump();
    }
}

std::string fixed(double value, int decimals) {
    char buf[128];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return render_double(value);
    return std::string(buf, res.ptr);
}

std::string member_text(const pellum::ordered_json& obj, const std::string& key, const std::string& fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it == obj.end() ? fallback : render_value(*it);
}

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
