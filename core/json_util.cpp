#include "json_util.hpp"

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

std::string dump_pretty(const ordered_json& v, int indent) {
    return v.dump(indent, ' ', /*ensure_ascii=*/true);
}

}  // namespace pellum
