/*
 * Groups applications and default handlers by what kind of content they open, judged by MIME type.
 * A category's position in the table is also its bit number in a 32-bit mask: categories_of turns
 * a list of types into such a mask, and apps_by_category tests those bits without needing the
 * types again. defaults_by_category uses no bits; it looks up each type of a category among the
 * defaults and lets the values found vote. Both views walk the table from front to back, so a
 * category with nothing in it still has its place in the result.
 */
#include "categories.hpp"

#include <algorithm>
#include <unordered_map>

// The order carries meaning. An entry's index is its bit in the masks, so the table can hold at
// most 32 entries, and the order of types inside an entry settles ties in defaults_by_category. A
// type may stand in several entries, as text/calendar does.
CategoryTable Categories::table() {
    return {
        {"text_viewer",
         {"text/plain", "text/markdown", "text/x-python", "text/x-c", "text/x-c++", "text/x-java", "text/x-javascript",
          "text/x-shellscript", "text/x-log", "text/x-diff", "text/x-cmake", "text/x-makefile", "text/csv",
          "text/tab-separated-values", "text/calendar"}},
        {"document_viewer",
         {"application/pdf", "application/postscript", "application/epub+zip", "application/x-mobipocket-ebook",
          "application/x-fictionbook+xml", "application/vnd.comicbook+zip", "application/vnd.comicbook-rar"}},
        {"document_editor",
         {"application/msword", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
          "application/vnd.oasis.opendocument.text", "application/rtf", "application/vnd.ms-excel",
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
          "application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-powerpoint",
          "application/vnd.openxmlformats-officedocument.presentationml.presentation",
          "application/vnd.oasis.opendocument.presentation"}},
        {"image_viewer",
         {"image/jpeg", "image/png", "image/gif", "image/webp", "image/svg+xml", "image/tiff", "image/bmp",
          "image/x-icon", "image/vnd.microsoft.icon", "image/heif", "image/heic", "image/avif"}},
        {"image_editor",
         {"image/vnd.adobe.photoshop", "image/x-xcf", "image/x-gimp-xcf", "image/x-adobe-dng", "image/x-canon-cr2",
          "image/x-nikon-nef", "image/x-sony-arw", "image/x-fuji-raf"}},
        {"audio_player",
         {"audio/mpeg", "audio/ogg", "audio/wav", "audio/flac", "audio/x-wav", "audio/aac", "audio/x-m4a",
          "audio/mp4", "audio/x-opus+ogg", "audio/x-vorbis+ogg", "audio/x-matroska"}},
        {"video_player",
         {"video/mp4", "video/webm", "video/x-matroska", "video/quicktime", "video/x-msvideo", "video/mpeg",
          "video/ogg", "video/3gpp", "video/x-ms-wmv", "video/x-flv"}},
        {"web_browser",
         {"text/html", "text/xml", "application/xhtml+xml", "x-scheme-handler/http", "x-scheme-handler/https",
          "application/x-extension-htm", "application/x-extension-html"}},
        {"archive_manager",
         {"application/zip", "application/x-rar-compressed", "application/x-tar", "application/gzip",
          "application/x-7z-compressed", "application/x-bzip", "application/x-bzip2", "application/x-xz",
          "application/java-archive", "application/x-compressed-tar", "application/x-lzma-compressed-tar"}},
        {"email_client",
         {"message/rfc822", "x-scheme-handler/mailto", "application/mbox", "application/x-extension-eml"}},
        {"calendar", {"text/calendar", "x-scheme-handler/webcal", "application/vnd.microsoft.portable-executable"}},
    };
}

// The result points into the caller's table and lasts no longer than it does, so keep the copy
// that table() returns in a variable before calling this.
const std::vector<std::string>* Categories::types_of(const CategoryTable& table, const std::string& category) {
    for (const auto& [name, list] : table)
        if (name == category) return &list;
    return nullptr;
}

uint32_t Categories::categories_of(const std::vector<std::string>& mime_types) {
    // Built once, on the first call; C++ makes that initialisation safe when several threads
    // arrive together. Bits are merged with |= because a type can have several categories:
    // text/calendar is in entries 0 and 10, giving 1 + 1024 = 1025.
    static const std::unordered_map<std::string, uint32_t> bits = [] {
        std::unordered_map<std::string, uint32_t> out;
        const CategoryTable t = table();
        for (size_t i = 0; i < t.size(); ++i)
            for (const auto& type : t[i].second) out[type] |= uint32_t{1} << i;
        return out;
    }();
    // Types outside the table add nothing, so an empty or wholly unknown list gives 0 and the
    // application appears in no category.
    uint32_t mask = 0;
    for (const auto& type : mime_types)
        if (auto it = bits.find(type); it != bits.end()) mask |= it->second;
    return mask;
}

AppsByCategory Categories::apps_by_category(const OrderedMap<Listed>& apps) {
    const CategoryTable t = table();
    AppsByCategory result;
    result.reserve(t.size());
    // One pass over the applications for each category. The test is on a single bit, so an
    // application with five image types is still listed once under image_viewer.
    for (size_t i = 0; i < t.size(); ++i) {
        std::vector<Summary> summaries;
        for (const auto& [name, app] : apps.items())
            if (app.categories & (uint32_t{1} << i)) summaries.push_back({name, app.Name, app.Icon});
        result.emplace_back(t[i].first, std::move(summaries));
    }
    return result;
}

DefaultsByCategory Categories::defaults_by_category(const DefaultsMap& defaults, const OrderedMap<Listed>& apps) {
    const CategoryTable t = table();
    DefaultsByCategory result;
    result.reserve(t.size());
    for (const auto& [category, types] : t) {
        std::vector<std::pair<std::string, int>> counts;  // in order of first counting
        for (const auto& type : types) {
            const std::string* value = defaults.find(type);
            // A type without a default casts no vote; the winner needs the most votes among the
            // types that have one, not a majority of the category.
            if (!value) continue;
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *value; });
            if (it == counts.end()) counts.emplace_back(*value, 1);
            else ++it->second;
        }
        if (counts.empty()) {
            result.emplace_back(category, std::nullopt);
            continue;
        }
        // The strict comparison keeps the earlier entry on a tie: defaults a, b, b, a count as a
        // 2, b 2, and a wins.
        const auto* winner = &counts.front();
        for (const auto& c : counts)
            if (c.second > winner->second) winner = &c;
        // A default may name an application that is not in `apps`; its id then serves as the name
        // too, with an empty icon.
        if (const Listed* a = apps.find(winner->first))
            result.emplace_back(category, Summary{winner->first, a->Name, a->Icon});
        else
            result.emplace_back(category, Summary{winner->first, winner->first, ""});
    }
    return result;
}
