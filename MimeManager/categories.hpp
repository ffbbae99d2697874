#pragma once
// The eleven application categories: the fixed table of their MIME types,
// and the two views of it, the applications that serve each category and the
// one default that most of a category's types name.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mimeapps_file.hpp"
#include "ordered_map.hpp"

using CategoryTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// What a category view shows of one application.
struct Summary {
    std::string id;
    std::string name;
    std::string icon;
};
using AppsByCategory = std::vector<std::pair<std::string, std::vector<Summary>>>;
using DefaultsByCategory = std::vector<std::pair<std::string, std::optional<Summary>>>;

class Categories {
public:
    // A new copy of the table on every call, in its fixed order.
    static CategoryTable table();
    // The types of a category (exact name), or nullptr.
    static const std::vector<std::string>* types_of(const CategoryTable& table, const std::string& category);

    // What the category views keep of an installed application: no more
    // than their output needs.
    struct Listed {
        std::string Name;
        std::string Icon;
        uint32_t categories = 0;  // bit i: the application declares a type of category i
    };
    // The category bits of a list of MIME types (exact comparison).
    static uint32_t categories_of(const std::vector<std::string>& mime_types);

    // Every category in table order with the applications that declare one
    // of its types, each once, in the applications' order.
    static AppsByCategory apps_by_category(const OrderedMap<Listed>& apps);
    // Every category in table order with the default most of its types name
    // (ties go to the one counted first), or nothing when none has one.
    static DefaultsByCategory defaults_by_category(const DefaultsMap& defaults, const OrderedMap<Listed>& apps);
};
