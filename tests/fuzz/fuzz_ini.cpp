// libFuzzer target for the INI reader: any bytes either reject or read, every
// section's values expand or fail cleanly, and the written form reads back to
// the same written form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ini.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    pellum::Ini ini;
    try {
        ini = pellum::Ini::parse(text, "fuzz");
    } catch (const pellum::Ini::Error&) {
        return 0;
    }
    for (const auto& s : ini.sections()) {
        try {
            (void)ini.items(s.name());
        } catch (const pellum::Ini::Error&) {
        }
    }
    try {
        (void)ini.items("DEFAULT");
    } catch (const pellum::Ini::Error&) {
    }
    const std::string written = ini.to_string();
    if (pellum::Ini::parse(written, "written").to_string() != written) std::abort();
    return 0;
}
