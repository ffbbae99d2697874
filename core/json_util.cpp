#include "json_util.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

#include "atomic_file.hpp"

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
        // The library reports a number too large for a double as out_of_range,
        // which callers that catch parse errors would let through: it is
        // malformed text like any other.
        if constexpr (std::is_same_v<Exception, ordered_json::out_of_range>)
            throw ordered_json::parse_error::create(101, pos, e.what(), nullptr);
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

// The decimal exponent of a JSON number's first significant digit (1e400
// gives 400, 0.012e5 gives 3); nullopt for zero or a token that is no number.
std::optional<long long> leading_exponent(std::string_view t) {
    std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
    auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    std::optional<long long> first;  // place of the first non-zero digit
    long long place = 0;             // place of the digit at i
    std::size_t int_end = i;
    while (digit(int_end)) ++int_end;
    if (int_end == i) return std::nullopt;
    place = static_cast<long long>(int_end - i) - 1;
    for (; i < int_end; ++i, --place)
        if (!first && t[i] != '0') first = place;
    if (i < t.size() && t[i] == '.') {
        if (!digit(++i)) return std::nullopt;
        for (; digit(i); ++i, --place)
            if (!first && t[i] != '0') first = place;
    }
    long long exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        const bool negative = i + 1 < t.size() && t[i + 1] == '-';
        if (i + 1 < t.size() && (t[i + 1] == '-' || t[i + 1] == '+')) ++i;
        if (!digit(++i)) return std::nullopt;
        for (; digit(i); ++i) exp = std::min<long long>(exp * 10 + (t[i] - '0'), 1'000'000'000);
        if (negative) exp = -exp;
    }
    if (i != t.size() || !first) return std::nullopt;
    return *first + exp;
}

// A number token whose value a double cannot hold because it is too large
// (a value too small only rounds towards zero, which the parser accepts).
bool overflows(std::string_view token) {
    if (token.find_first_of("eE") == std::string_view::npos && token.size() < 300) return false;
    double d = 0;
    const auto res = std::from_chars(token.data(), token.data() + token.size(), d);
    if (res.ec != std::errc::result_out_of_range) return false;
    const auto exp = leading_exponent(token);
    return exp && *exp > 0;
}

// `text` with every number too large for a double replaced by null; the
// scan skips strings, so their contents stay as they are.
std::string overflow_to_null(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            out += c;
            ++i;
        } else if (c == '"') {
            in_string = true;
            out += c;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
            const std::string_view token = text.substr(i, end - i);
            if (overflows(token)) out += "null";
            else out += token;
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Values come from parse_json, nested no deeper than its bound, so the
// recursion stays on the stack.
std::size_t nesting_depth(const ordered_json& v, std::size_t depth) {
    if (!v.is_structured()) return depth;
    std::size_t deepest = depth + 1;
    for (const auto& e : v) deepest = std::max(deepest, nesting_depth(e, depth + 1));
    return deepest;
}

struct Budget {
    std::size_t max_bytes;
    void check(const std::string& out) const {
        if (out.size() > max_bytes)
            throw JsonTooLarge("the written form would pass " + std::to_string(max_bytes) + " bytes");
    }
};

void write_pretty(std::string& out, const ordered_json& v, int indent, std::size_t depth, const Budget& budget) {
    if (v.is_binary()) {
        out.append(v.get_binary().begin(), v.get_binary().end());
        budget.check(out);
        return;
    }
    if (!v.is_structured() || v.empty()) {
        out += v.dump(indent, ' ', /*ensure_ascii=*/true);
        budget.check(out);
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
        budget.check(out);
        write_pretty(out, it.value(), indent, depth + 1, budget);
    }
    out += '\n';
    out.append(depth * step, ' ');
    out += v.is_object() ? '}' : ']';
    budget.check(out);
}

}  // namespace

ordered_json parse_json(std::string_view text, const JsonRead& how) {
    ordered_json root;
    BoundedReader reader(root, how);
    if (how.overflow_as_null) ordered_json::sax_parse(overflow_to_null(text), &reader);
    else ordered_json::sax_parse(text, &reader);  // throws on malformed text
    return root;
}

std::string dump_pretty(const ordered_json& v, int indent) {
    return dump_pretty(v, indent, std::string().max_size());
}

std::string dump_pretty(const ordered_json& v, int indent, std::size_t max_bytes) {
    std::string out;
    write_pretty(out, v, indent, 0, Budget{max_bytes});
    return out;
}

std::size_t rewrite_bound(std::size_t read_bytes, const ordered_json& v, int indent) {
    const std::size_t depth = nesting_depth(v, 0);
    const std::size_t step = indent < 0 ? 0 : static_cast<std::size_t>(indent);
    return 4 * read_bytes + (64 << 10) + step * depth * (depth + 1);
}

std::string dump_for_rewrite(const ordered_json& v, std::size_t read_bytes, const std::string& path, int indent) {
    try {
        return dump_pretty(v, indent, rewrite_bound(read_bytes, v, indent));
    } catch (const JsonTooLarge&) {
        throw std::system_error(FileRefusal::too_large, "cannot write '" + path + "'");
    }
}

}  // namespace pellum
