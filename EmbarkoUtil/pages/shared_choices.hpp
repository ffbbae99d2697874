#pragma once
// What the setup steps hand each other: one plain record on the container.
// A step writes a choice here and a later step reads it back; no step reads
// another step's members.
#include <optional>
#include <string>

struct SharedChoices {
    // Set at construction.
    bool will_install_lang = false;                  // the chosen language has no generated locale
    std::string after_lang_install_target = "kbd";   // page after a successful language-pack installation
    std::string original_system_lang;                // the desktop's language before the switch to English

    // Absent until a step first writes them; a reader that can run earlier
    // picks its own default.
    std::optional<std::string> selected_lang_name;       // as the language list shows it
    std::optional<std::string> selected_lang_apt_code;   // language-pack code ("de", "zh-hans")
    std::optional<std::string> selected_lang_code;       // locale code (tr_TR)
    std::optional<bool> selected_lang_installed;         // the chosen row was marked installed
    std::optional<bool> _showed_locale_variant_page;     // the variant page was shown for this choice
    std::optional<std::string> fallback_locale_display;  // translation standing in for the chosen locale
    std::optional<std::string> translation_status;       // "full", "base", "base_incomplete" or "none"
    bool lang_supported = true;                           // translation_status is not "none"
    std::optional<std::string> internet_next_page;       // page after the network page
};
