#include "shell/state_file.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"

pellum::ordered_json CONFIG = pellum::ordered_json::object();

namespace {
// The size of the file as read: its written form is bounded by it.
std::size_t g_read_bytes = 0;
}  // namespace

std::string state_file_path() { return pellum::talvex_config_dir() + "/firstusersetup.json"; }

void load_state_file() {
    // Only a path that names something is read: a missing file, or a file
    // in place of ~/.config/Talvex, gives the empty record (the write that
    // ends a stage then reports the problem).
    struct stat st{};
    std::optional<std::string> text;
    if (::stat(state_file_path().c_str(), &st) == 0) text = pellum::read_file(state_file_path());
    g_read_bytes = text ? text->size() : 0;
    if (!text) {
        CONFIG = pellum::ordered_json::object();
        return;
    }
    try {
        // Members the wizard does not use come back exactly, wide integers too.
        CONFIG = pellum::parse_json(*text, {.max_depth = pellum::kJsonMaxDepth, .exact_integers = true});
    } catch (const pellum::ordered_json::parse_error& e) {
        throw std::runtime_error("cannot parse " + state_file_path() + ": " + e.what());
    } catch (const pellum::JsonTooDeep&) {
        // Refused like a record of the wrong kind: no stage can be chosen
        // from it, and a rewrite would only copy it.
        throw std::runtime_error("the state record in " + state_file_path() + " is nested deeper than " +
                                 std::to_string(pellum::kJsonMaxDepth) + " levels");
    }
}

void write_state_file() {
    // Wide and deep within the nesting bound, a record's indentation would
    // make the file hundreds of times larger: it then stays as it is.
    const std::string text = pellum::dump_for_rewrite(CONFIG, g_read_bytes, state_file_path(), 4);
    pellum::make_dirs(pellum::talvex_config_dir());
    pellum::write_file_atomic(state_file_path(), text);
}

void mark_done_and_write(std::initializer_list<const char*> keys) {
    // A record that is no object never gets this far: the stage choice ends
    // the start before any writer runs.
    for (const char* k : keys) CONFIG[k] = true;
    write_state_file();
}
