#pragma once
// Access to the desktop's translation component, loaded at start with dlopen
// from the shared-component directory (searched before the system's paths).
#include <string>

typedef struct _GtkBuilder GtkBuilder;

namespace pellum {

// Loads the component; throws std::runtime_error when it cannot be found or
// lacks one of its entry points. Further calls do nothing.
void load_translation_component();
bool translation_component_loaded();

// Thin forwards to the component. load_translation_component() must have run.
int init_locale(const std::string& directory);
std::string str_tr(const std::string& key);
void translate_gtk(GtkBuilder* builder);

}  // namespace pellum
