#include "json_util.hpp"

#include <cstdint>
#include <vector>

namespace pellum {

bool is_truthy(const ordered_json& v) {
    switch (v.type()) {
        case ordered_json::value_t::null: return false;
        case ordered_json::value_t::boolean: return v.get<bool>();
        case ordered_json::value_t::number_integer: return v.get<long long>() != 0;
        case ordered_json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case ordered_json::value_t::number_float: return v.get<double>() != 0.0;
        case ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case ordered_json::value_t::array:
        case ordered_json::value_t::object: return !v.empty();
        default: return true;
    }
}

bool is_set(const ordered_json& obj, const std::string& key) {
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    return it != obj.end() && is_truthy(*it);
}

namespace {

// The library's own tree builder, with a depth count in front of it (the
// check comes before a level is built, so the tree never gets deeper than
// allowed) and, when asked, integers kept as their digits.
class BoundedReader {
public:
    BoundedReader(ordered_json& root, const JsonRead& how) : dom_(root), how_(how) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(ordered_json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(ordered_json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(ordered_json::number_float_t v, const std::string& text) {
        if (!how_.exact_integers || text.find_first_of(".eE") != std::string::npos) return dom_.number_float(v, text);
        ordered_json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()));
        return dom_.binary(digits);
    }
    bool string(std::string& v) { return dom_.string(v); }
    bool binary(ordered_json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(std::string& k) { return dom_.key(k); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t pos, const std::string& token, const Exception& e) {
        return dom_.parse_error(pos, token, e);
    }

private:
    bool enter() {
        if (++depth_ > how_.max_depth)
            throw JsonTooDeep("JSON nested deeper than " + std::to_string(how_.max_depth) + " levels");
        return true;
    }
    nlohmann::detail::json_sax_dom_parser<ordered_json> dom_;
    const JsonRead& how_;
    std::size_t depth_ = 0;
};

void write_pretty(std::string& out, const ordered_json& v, int indent, std::size_t depth) {
    if (v.is_binary()) {
        out.append(v.get_binary().begin(), v.get_binary().end());
        return;
    }
    if (!v.is_structured() || v.empty()) {
        out += v.dump(indent, ' ', /*ensure_ascii=*/true);
        return;
    }
    const std::size_t step = indent < 0 ? 0 : static_cast<std::size_t>(indent);
    const std::string inner((depth + 1) * step, ' ');
    out += v.is_object() ? "{\n" : "[\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out += inner;
        if (v.is_object()) {
            out += ordered_json(it.key()).dump(-1, ' ', /*ensure_ascii=*/true);
            out += ": ";
        }
        write_pretty(out, it.value(), indent, depth + 1);
    }
    out += '\n';
    out.append(depth * step, ' ');
    out += v.is_object() ? '}' : ']';
}

}  // namespace

ordered_json parse_json(std::string_view text, const JsonRead& how) {
    ordered_json root;
    BoundedReader reader(root, how);
    ordered_json::sax_parse(text, &reader);  // throws on malformed text
    return root;
}

std::string dump_pretty(const ordered_json& v, int indent) {
    std::string out;
    write_pretty(out, v, indent, 0);
    return out;
}

}  // namespace pellum
