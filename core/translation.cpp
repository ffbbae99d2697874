/*
 * Binds three C entry points of a shared library into file-level function pointers, which the
 * wrappers then call. The pointers are set together or not at all, and the library is never
 * closed, so they stay valid. Before loading, init_locale throws, str_tr returns its key and
 * translate_gtk does nothing.
 */
#include "translation.hpp"

#include <dlfcn.h>
#include <stdexcept>

#include "paths.hpp"

namespace pellum {
namespace {

constexpr const char* kLibrary = "libpellum-translation.so";

using InitFn = int (*)(const char*);
using TrFn = const char* (*)(const char*);
using GtkFn = void (*)(GtkBuilder*);

InitFn g_init = nullptr;
TrFn g_tr = nullptr;
GtkFn g_gtk = nullptr;

}  // namespace

void load_translation_component() {
    if (g_init) return;
    std::string local = component_dir() + "/" + kLibrary;
    void* h = ::dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Read before the second dlopen, which would replace the message; the error thrown thus tells
    // why the copy in component_dir() failed.
    std::string first_error = h ? "" : ::dlerror();
    if (!h) h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error("cannot load the translation component: " + first_error);
    auto init = reinterpret_cast<InitFn>(::dlsym(h, "init_locale"));
    auto tr = reinterpret_cast<TrFn>(::dlsym(h, "str_tr"));
    auto gtk = reinterpret_cast<GtkFn>(::dlsym(h, "translate_gtk"));
    if (!init || !tr || !gtk) throw std::runtime_error("the translation component lacks init_locale, str_tr or translate_gtk");
    // Assigned only once all three symbols are found, so a failed load leaves g_init null and a
    // later call tries again.
    g_init = init;
    g_tr = tr;
    g_gtk = gtk;
}

bool translation_component_loaded() { return g_init != nullptr; }

int init_locale(const std::string& directory) {
    if (!g_init) throw std::runtime_error("translation component not loaded");
    return g_init(directory.c_str());
}

std::string str_tr(const std::string& key) {
    if (!g_tr) return key;
    const char* s = g_tr(key.c_str());
    return s ? s : key;
}

void translate_gtk(GtkBuilder* builder) {
    if (g_gtk) g_gtk(builder);
}

}  // namespace pellum
