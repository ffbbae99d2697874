#pragma once
// A row of the regional-variant list; it carries the locale it stands for.
#include <string>

#include <gtkmm/listboxrow.h>

class LocaleVariantRow : public Gtk::ListBoxRow {
public:
    LocaleVariantRow(std::string code, bool installed) : locale_code(std::move(code)), is_installed(installed) {}
    std::string locale_code;
    bool is_installed;
};
