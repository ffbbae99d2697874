#pragma once
// The two desktop files that take the keyboard choice: the compositor's
// init.conf ([input] xkb_layout / xkb_variant) and the input-language
// component's Pellum.locale.json (kbd_layouts).
#include <optional>
#include <string>

namespace keyboard_settings {

std::string wayfire_config_path();  // ~/.config/Talvex/Pellum.shell.data/init.conf
std::string tovrel_config_path();   // ~/.config/Talvex/Pellum.locale.json

// New contents of init.conf from its old contents (nullopt: no file).
// Throws std::runtime_error when the old text is not valid UTF-8.
std::string rewrite_wayfire_config(const std::optional<std::string>& old_text, const std::string& layout,
                                   const std::string& variant);

// New contents of Pellum.locale.json from its old contents (nullopt: no file).
// Throws when the old text is no JSON object, and when the new text would
// be far larger than the old (pellum::dump_for_rewrite).
std::string rewrite_tovrel_config(const std::optional<std::string>& old_text, const std::string& kbd_entry);

// "us-intl"; "us-" for the default variant.
std::string kbd_entry(const std::string& layout, const std::string& variant);

// Read, rewrite, replace atomically; one line on standard output either way.
void save_to_wayfire(const std::string& layout, const std::string& variant);
void save_to_tovrel(const std::string& layout, const std::string& variant);

}  // namespace keyboard_settings
