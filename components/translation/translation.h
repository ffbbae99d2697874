/* The desktop's translation component: a small C interface so that any
 * program of the desktop can load it with dlopen. */
#ifndef PELLUM_TRANSLATION_H
#define PELLUM_TRANSLATION_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GtkBuilder GtkBuilder;

/* Loads the translation for the locale named by LANG (and LANGUAGE) from the
 * JSON files in `directory`. Returns 0 on success, -1 when the directory holds
 * no usable file (str_tr then answers with the keys themselves). */
__attribute__((visibility("default"))) int init_locale(const char* directory);

/* Text of a dotted key in the current language, else in en_US, else the key
 * itself. The pointer stays valid for the life of the process. */
__attribute__((visibility("default"))) const char* str_tr(const char* key);

/* Replaces every text of the builder's widgets that is a known key. */
__attribute__((visibility("default"))) void translate_gtk(GtkBuilder* builder);

#ifdef __cplusplus
}
#endif

#endif
