/*
 * Sets the desktop's default applications by running pellum-mimemanager for one category after
 * another and logging how each run ended. The rows come from mime_defaults, and
 * setup_mime_associations waits for each run before it starts the next. A run counts as successful
 * only if it exits cleanly and answered_success also finds a confirmation in its output. A failed
 * category does not stop the others; only a missing program ends the loop early. Nothing is
 * returned, so the caller learns of failures from the log alone.
 */
#include "hwcheck/mime_setup.hpp"

#include <chrono>

#include "core/json_util.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "hwcheck/log_values.hpp"

namespace hwcheck {

const std::vector<std::pair<std::string, std::string>>& mime_defaults() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"text_viewer", "org.gnome.TextEditor.desktop"},
        {"document_viewer", "org.gnome.Evince.desktop"},
        {"document_editor", "libreoffice-writer.desktop"},
        {"image_viewer", "org.gnome.eog.desktop"},
        {"image_editor", "gimp.desktop"},
        {"audio_player", "org.gnome.Lollypop.desktop"},
        {"video_player", "org.gnome.Totem.desktop"},
        {"web_browser", "firefox.desktop"},
        {"archive_manager", "org.gnome.Nautilus.desktop"},
        {"email_client", "org.gnome.Geary.desktop"},
        {"calendar", "org.gnome.Calendar.desktop"},
    };
    return table;
}

namespace {
// The manager ends with 0 also when it set nothing; only its answer tells.
bool answered_success(const std::string& out) {
    try {
        auto answer = pellum::parse_json(out);
        // Both branches must yield an iterator, so an answer that is no object gives end(). The
        // next line checks the kind again before it looks at the iterator. An object with
        // "success" set to true passes; the text "true", a number or a bare list does not.
        auto it = answer.is_object() ? answer.find("success") : answer.end();
        return answer.is_object() && it != answer.end() && it->is_boolean() && it->get<bool>();
    } catch (const pellum::ordered_json::exception&) {
        // Output that cannot be parsed counts as a failure, and so does output nested too deeply.
        return false;
    } catch (const pellum::JsonTooDeep&) {
        return false;
    }
}
}  // namespace

void setup_mime_associations() {
    pellum::log_line("Starting MIME associations setup...");
    for (const auto& [category, desktop_file] : mime_defaults()) {
        pellum::RunOptions opts;
        // The limit holds for each run, so with eleven categories the whole set-up can block its
        // caller for about 55 seconds.
        opts.timeout = std::chrono::seconds(5);
        // Its answer is one small object; more is no answer.
        opts.max_output = 1 << 20;
        pellum::RunResult res = pellum::run({"pellum-mimemanager", "set-category-default", category, desktop_file}, opts);
        // The program will be missing for the later categories too, so the loop ends here. The
        // closing log line is still written.
        if (res.not_found) {
            pellum::log_line("  \u2717 pellum-mimemanager not found, skipping MIME setup");
            break;
        }
        // The specific causes are tested before the general ok(), so that each gets its own
        // message. A run that failed with an exit status is explained by its error output, but one
        // that ended with 0 and did not confirm is explained by its normal output.
        if (res.timed_out) {
            pellum::log_line("  \u2717 " + category + " timeout");
        } else if (res.spawn_failed || res.output_overflow) {
            pellum::log_line("  \u2717 " + category + " error: " + res.failure_text("pellum-mimemanager"));
        } else if (!res.ok()) {
            pellum::log_line("  \u2717 " + category + " failed: " + answer_excerpt(pellum::trim(res.err)));
        } else if (!answered_success(res.out)) {
            pellum::log_line("  \u2717 " + category + " failed: " + answer_excerpt(pellum::trim(res.out)));
        } else {
            pellum::log_line("  \u2713 " + category + " \u2192 " + desktop_file);
        }
    }
    pellum::log_line("MIME associations setup complete");
}

}  // namespace hwcheck
