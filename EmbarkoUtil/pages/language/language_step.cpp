/*
 * Gives the host the step's four page boxes, still empty, under the names that later page switches
 * use.
 */
#include "pages/language/language_step.hpp"

#include "pages/shared_choices.hpp"

LanguageStep::LanguageStep(PageHost& host) : host_(host), shared_(host.shared()) {
    host.add_page("lang", page_lang);
    host.add_page("locale_variant", page_locale_variant);
    host.add_page("lang_translation_notice", page_lang_translation_notice);
    host.add_page("lang_unsupported", page_lang_unsupported);
}
