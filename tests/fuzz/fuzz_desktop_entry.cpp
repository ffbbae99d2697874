// libFuzzer target for desktop-entry reading: any bytes give a record whose
// texts are valid UTF-8, and their JSON form is pure ASCII.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ini.hpp"
#include "json_writer.hpp"
#include "mime_manager.hpp"

namespace {
void check(const std::string& s) {
    if (!pellum::Ini::valid_utf8(s)) std::abort();
    std::string json;
    JsonWriter::append_string(json, s);
    for (unsigned char c : json)
        if (c < 0x20 || c > 0x7e) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = MimeManager::repair_utf8(bytes);
    if (!pellum::Ini::valid_utf8(text)) std::abort();
    if (pellum::Ini::valid_utf8(bytes) && text != bytes) std::abort();
    MimeManager::Application app = MimeManager::_extract_desktop_entries(text);
    // Reading the raw bytes and repairing only what is kept gives the same record.
    MimeManager::Application raw = MimeManager::read_entries(bytes);
    if (raw.Name != app.Name || raw.Exec != app.Exec || raw.Icon != app.Icon || raw.MimeType != app.MimeType ||
        raw.NoDisplay != app.NoDisplay)
        std::abort();
    check(app.Name);
    check(app.Exec);
    check(app.Icon);
    for (const auto& m : app.MimeType) {
        if (m.empty() || m.find(';') != std::string::npos) std::abort();
        check(m);
    }
    // File names need not be UTF-8; their JSON form is still ASCII.
    std::string json;
    JsonWriter::append_string(json, bytes);
    for (unsigned char c : json)
        if (c < 0x20 || c > 0x7e) std::abort();
    return 0;
}
