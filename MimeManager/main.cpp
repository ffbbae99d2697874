// pellum-mimemanager: one sub-command per run, one JSON text on standard
// output. Exit status 0 when the sub-command ran (also when its result says
// it failed), 2 for a usage error, 1 for an error no operation handles or a
// result that could not be written whole.
#include <cerrno>
#include <cstring>
#include <exception>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/argparse.hpp"
#include "core/log.hpp"
#include "core/process_start.hpp"
#include "json_writer.hpp"
#include "mime_manager.hpp"

namespace {

// The first error of a write to standard output: a caller must never take
// a result that was lost (a full disk, /dev/full) for an empty one.
int out_error = 0;

// Standard output, all of it (a pipe may take less per write); after a
// failed write nothing more is tried.
void write_out(std::string_view text) {
    while (!text.empty() && out_error == 0) {
        ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            out_error = errno;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Each text ends with its line feed; it goes out in one write.
void put_error_text(const std::string& text) {
    if (text.empty()) return;
    pellum::log_error_line(std::string_view(text).substr(0, text.size() - 1));
}

// The exit status of a run that wanted `status`: 1, with its line, when
// what it wrote to standard output did not all go out.
int ending(const std::string& prog, int status) {
    if (out_error == 0) return status;
    pellum::log_error_line(prog + ": error: cannot write to standard output: " + std::strerror(out_error));
    return 1;
}

void put_strings(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.value(s);
    w.end_array();
}

// An application record. NoDisplay is always false: a hidden entry is no
// installed application.
void put_listing(JsonWriter& w, const ApplicationListing& a) {
    w.begin_object();
    w.key("Name");
    w.value(a.Name);
    w.key("Exec");
    w.value(a.Exec);
    w.key("Icon");
    w.value(a.Icon);
    w.key("MimeType");
    w.begin_array();
    ApplicationListing::each_type(a.MimeTypes, [&](std::string_view t) { w.value(t); });
    w.end_array();
    w.key("NoDisplay");
    w.value(false);
    w.key("Path");
    w.value(a.Path);
    w.key("IsVorp");
    w.value(a.IsVorp);
    w.end_object();
}

void put_summary(JsonWriter& w, const MimeManager::Summary& s) {
    w.begin_object();
    w.key("id");
    w.value(s.id);
    w.key("name");
    w.value(s.name);
    w.key("icon");
    w.value(s.icon);
    w.end_object();
}

enum Command {
    list_apps, list_mime, get_defaults, set_default, remove_default, get_file_mime, get_file_default,
    get_app_info, list_categories, get_apps_by_category, get_defaults_by_category, set_category_default,
    get_critical_mimes
};

pellum::ArgParser make_parser(const std::string& prog) {
    pellum::ArgParser p(prog, "Pellum MIME Manager", "Commands");
    p.add_command("list-apps", "List all applications");
    p.add_command("list-mime", "List all MIME types and their applications");
    p.add_command("get-defaults", "Get default applications");
    p.add_command("set-default", "Set default application for a MIME type",
                  {{"mime_type", "MIME type"}, {"desktop_file", "Desktop file"}});
    p.add_command("remove-default", "Remove default application for a MIME type", {{"mime_type", "MIME type"}});
    p.add_command("get-file-mime", "Get MIME type for a file", {{"file_path", "File path"}});
    p.add_command("get-file-default", "Get default application for a file", {{"file_path", "File path"}});
    p.add_command("get-app-info", "Get application information", {{"desktop_file", "Desktop file"}});
    p.add_command("list-categories", "List all MIME type categories");
    p.add_command("get-apps-by-category", "Get apps that can handle each category");
    p.add_command("get-defaults-by-category", "Get current default app for each category");
    p.add_command("set-category-default", "Set default app for all files in a category",
                  {{"category", "Category name (images, documents, etc.)"}, {"desktop_file", "Desktop file"}});
    p.add_command("get-critical-mimes", "List MIME types that cannot be changed");
    return p;
}

// A one-line answer comes back; a pretty one goes out through `w`.
std::string perform(const MimeManager& m, Command c, const std::vector<std::string>& v, JsonWriter& w) {
    switch (c) {
        case list_apps: {
            auto apps = m.list_installed_applications();
            w.begin_object();
            for (const auto& [name, app] : apps.items()) {
                w.key(name);
                put_listing(w, app);
            }
            w.end_object();
            break;
        }
        case list_mime: {
            auto index = m.get_mime_types();
            w.begin_object();
            for (const auto& [type, positions] : index.types.items()) {
                w.key(type);
                w.begin_array();
                for (uint32_t pos : positions) w.value(index.names[pos]);
                w.end_array();
            }
            w.end_object();
            break;
        }
        case get_defaults: {
            auto defaults = m.get_default_applications();
            w.begin_object();
            for (const auto& [type, value] : defaults.items()) {
                w.key(type);
                w.value(value);
            }
            w.end_object();
            break;
        }
        case set_default: return JsonWriter::one_line("success", m.set_default_application(v[0], v[1]));
        case remove_default: return JsonWriter::one_line("success", m.remove_default_application(v[0]));
        case get_file_mime: {
            auto mime = m.get_mime_type_for_file(v[0]);
            return JsonWriter::one_line("mime_type", mime ? &*mime : nullptr);
        }
        case get_file_default: {
            auto app = m.get_default_for_file(v[0]);
            return JsonWriter::one_line("default_app", app ? &*app : nullptr);
        }
        case get_app_info: {
            auto app = m.get_application_info(v[0]);
            if (app) put_listing(w, ApplicationListing::of(std::move(*app)));
            else w.null();
            break;
        }
        case list_categories: {
            w.begin_object();
            for (const auto& [category, types] : MimeManager::get_mime_categories()) {
                w.key(category);
                put_strings(w, types);
            }
            w.end_object();
            break;
        }
        case get_apps_by_category: {
            auto by = m.get_apps_by_category();
            w.begin_object();
            for (const auto& [category, summaries] : by) {
                w.key(category);
                w.begin_array();
                for (const auto& s : summaries) put_summary(w, s);
                w.end_array();
            }
            w.end_object();
            break;
        }
        case get_defaults_by_category: {
            auto by = m.get_current_defaults_by_category();
            w.begin_object();
            for (const auto& [category, summary] : by) {
                w.key(category);
                if (summary) put_summary(w, *summary);
                else w.null();
            }
            w.end_object();
            break;
        }
        case set_category_default: return JsonWriter::one_line("success", m.set_default_for_category(v[0], v[1]));
        case get_critical_mimes: put_strings(w, MimeManager::get_system_critical_mimes()); break;
    }
    return w.finish();
}

}  // namespace

int main(int argc, char** argv) {
    pellum::normalize_process_start();
    std::string prog = argc > 0 && argv[0] ? argv[0] : "pellum-mimemanager";
    if (auto slash = prog.rfind('/'); slash != std::string::npos) prog.erase(0, slash + 1);

    const pellum::ArgParser parser = make_parser(prog);
    const pellum::ArgParser::Result parsed = parser.parse(std::vector<std::string>(argv + (argc > 0), argv + argc));
    if (parsed.exit_status) {
        write_out(parsed.out);
        put_error_text(parsed.err);
        return ending(prog, *parsed.exit_status);
    }
    try {
        const MimeManager manager;
        if (!parsed.command) {
            write_out(parser.help());
            return ending(prog, 0);
        }
        // The answer is written once the operation has returned.
        JsonWriter w(write_out);
        write_out(perform(manager, static_cast<Command>(*parsed.command), parsed.values, w));
    } catch (const std::exception& e) {
        pellum::log_error_line(prog + ": error: " + e.what());
        return 1;
    }
    return ending(prog, 0);
}
