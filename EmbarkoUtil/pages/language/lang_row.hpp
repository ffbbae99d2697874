#pragma once
// A row of the language list; it carries the language it stands for.
#include <string>

#include <gtkmm/listboxrow.h>

class LangRow : public Gtk::ListBoxRow {
public:
    LangRow(std::string code, std::string name, bool installed)
        : lang_code(std::move(code)), lang_name(std::move(name)), is_installed(installed) {}
    std::string lang_code;
    std::string lang_name;
    bool is_installed;
};
