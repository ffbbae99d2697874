#include "translation.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace {

using Table = std::unordered_map<std::string, std::string>;

std::shared_mutex g_mutex;
// Tables are never freed, so pointers handed out by str_tr stay valid. A
// load equal to a table already kept (the same file again, as every change
// of language back and forth loads) takes the kept one, so they grow only
// with what the files hold, not with the number of loads.
std::deque<Table> g_tables;
const Table* g_current = nullptr;
const Table* g_fallback = nullptr;

// Far beyond any translation; a larger file is no translation.
constexpr std::streamoff kMaxFileBytes = 16 << 20;

// A file that cannot be read (missing, past the bound, not JSON, no object)
// loads nothing and counts as missing.
bool load_table(const std::string& path, Table& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxFileBytes) return false;
    in.seekg(0);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), size)) return false;
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return false;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it->is_string()) out.emplace(it.key(), it->get<std::string>());
    return true;
}

std::vector<std::string> json_files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n.substr(0, n.size() - 5));
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string strip_code(std::string code) {
    for (char sep : {'.', '@'}) {
        auto p = code.find(sep);
        if (p != std::string::npos) code.resize(p);
    }
    return code;
}

// The files that may serve a locale, best first: its own file, its
// language's bare file, then the language's other files in sorted order.
std::vector<std::string> candidates(const std::vector<std::string>& names, const std::string& code) {
    std::vector<std::string> out;
    if (code.empty()) return out;
    if (std::binary_search(names.begin(), names.end(), code)) out.push_back(code);
    std::string lang = code.substr(0, code.find('_'));
    if (lang != code && std::binary_search(names.begin(), names.end(), lang)) out.push_back(lang);
    for (const auto& n : names)
        if (n.rfind(lang + "_", 0) == 0 && n != code) out.push_back(n);
    return out;
}

// Under the unique lock.
const Table* keep(Table&& table) {
    for (const Table& kept : g_tables)
        if (kept == table) return &kept;
    g_tables.push_back(std::move(table));
    return &g_tables.back();
}

const char* lookup(const Table* t, const std::string& key) {
    if (!t) return nullptr;
    auto it = t->find(key);
    return it == t->end() ? nullptr : it->second.c_str();
}

}  // namespace

extern "C" int init_locale(const char* directory) {
    std::string dir = directory ? directory : "locales";
    auto names = json_files(dir);

    std::vector<std::string> wanted;
    if (const char* lang = std::getenv("LANG"); lang && *lang) wanted.push_back(strip_code(lang));
    if (const char* language = std::getenv("LANGUAGE"); language && *language) {
        std::string l = language;
        size_t start = 0;
        while (start <= l.size()) {
            size_t end = l.find(':', start);
            if (end == std::string::npos) end = l.size();
            if (end > start) wanted.push_back(strip_code(l.substr(start, end - start)));
            start = end + 1;
        }
    }
    // The first candidate that can be read serves; one that cannot is
    // passed over like a missing one.
    Table base, cur;
    bool have_base = load_table(dir + "/en_US.json", base);
    bool have_cur = false, settled = false;
    for (const auto& w : wanted) {
        for (const auto& name : candidates(names, w)) {
            if (name == "en_US") {  // English is the base already
                settled = true;
                break;
            }
            if (load_table(dir + "/" + name + ".json", cur)) {
                have_cur = settled = true;
                break;
            }
            cur.clear();
        }
        if (settled) break;
    }

    std::unique_lock lock(g_mutex);
    g_fallback = have_base ? keep(std::move(base)) : nullptr;
    g_current = have_cur ? keep(std::move(cur)) : g_fallback;
    return (have_base || have_cur) ? 0 : -1;
}

extern "C" const char* str_tr(const char* key) {
    if (!key) return "";
    std::string k = key;
    {
        std::shared_lock lock(g_mutex);
        if (const char* s = lookup(g_current, k)) return s;
        if (const char* s = lookup(g_fallback, k)) return s;
    }
    // Unknown keys answer with themselves; keep a stable copy.
    std::unique_lock lock(g_mutex);
    static Table unknown;
    auto [it, _] = unknown.emplace(k, k);
    return it->second.c_str();
}

namespace {
const char* known(const char* text) {
    if (!text || !*text) return nullptr;
    std::string k = text;
    if (k.find('.') == std::string::npos || k.find(' ') != std::string::npos) return nullptr;
    std::shared_lock lock(g_mutex);
    if (const char* s = lookup(g_current, k)) return s;
    return lookup(g_fallback, k);
}
}  // namespace

extern "C" void translate_gtk(GtkBuilder* builder) {
    if (!builder) return;
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* l = objects; l; l = l->next) {
        GObject* o = G_OBJECT(l->data);
        if (GTK_IS_LABEL(o)) {
            if (const char* t = known(gtk_label_get_label(GTK_LABEL(o)))) gtk_label_set_label(GTK_LABEL(o), t);
        } else if (GTK_IS_BUTTON(o)) {
            if (const char* t = known(gtk_button_get_label(GTK_BUTTON(o)))) gtk_button_set_label(GTK_BUTTON(o), t);
        }
        if (GTK_IS_WINDOW(o)) {
            if (const char* t = known(gtk_window_get_title(GTK_WINDOW(o)))) gtk_window_set_title(GTK_WINDOW(o), t);
        }
        if (GTK_IS_WIDGET(o)) {
            gchar* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(o));
            if (const char* t = known(tip)) gtk_widget_set_tooltip_text(GTK_WIDGET(o), t);
            g_free(tip);
        }
    }
    g_slist_free(objects);
}
