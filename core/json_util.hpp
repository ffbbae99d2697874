#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace pellum {

using ordered_json = nlohmann::ordered_json;

// A member counts as set when it is true, a non-zero number, or a non-empty
// string, array or object; null, false, zero and empty values do not.
bool is_truthy(const ordered_json& v);
// is_truthy of obj[key]; a missing key or a non-object counts as not set.
bool is_set(const ordered_json& obj, const std::string& key);

// The written form used for the system's JSON files: indent `indent`,
// non-ASCII escaped as \uXXXX, no final line feed.
std::string dump_pretty(const ordered_json& v, int indent = 4);

}  // namespace pellum
