#include "pages/language/profile_language.hpp"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "pages/language/locale_codes.hpp"

void set_user_language_utf8(const std::string& lang_code) {
    // ~/.profile is a shell script: a code from the package index must not
    // bring quotes, blanks or command substitutions into it.
    if (lang_code.empty() || lang_code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                         "0123456789_.@+-") != std::string::npos)
        throw std::invalid_argument("refusing to write the locale code " + pellum::render_quoted(lang_code) +
                                    " into ~/.profile");
    const std::string path = pellum::home_dir() + "/.profile";
    // Throws when the file exists but cannot be read: it is then left as it
    // is rather than rewritten with the two lines alone.
    std::optional<std::string> old = pellum::read_file(path);
    std::string text;
    if (old) {
        size_t start = 0;
        while (start < old->size()) {
            size_t end = old->find('\n', start);
            end = end == std::string::npos ? old->size() : end + 1;
            std::string_view line(old->data() + start, end - start);
            if (!pellum::starts_with(line, "export LANG=") && !pellum::starts_with(line, "export LANGUAGE="))
                text.append(line);
            start = end;
        }
        // Never join the new lines to a last line without its line end.
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    const std::string full = langcodes::with_utf8(lang_code);
    text += "export LANG=" + full + "\n";
    text += "export LANGUAGE=" + lang_code.substr(0, lang_code.find('_')) + ":en\n";
    pellum::write_file_atomic(path, text);
    pellum::log_line("[OOBE] Language updated -> LANG=" + full);
}
