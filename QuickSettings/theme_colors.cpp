// Colours derived from the GTK theme, laid over the panel's own stylesheet.
#include <cairo.h>

#include "core/log.hpp"
#include "pellum_qs.hpp"

// The stylesheet path is relative, so the process must run from the directory that holds `ui`.
void Pellum_QS::setup_css() {
    base_css_ = Gtk::CssProvider::create();
    base_css_->load_from_path("ui/app.css");
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), base_css_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Reads the colours from the style context of a popup that is realized but never shown; returns
// background first, text second.
std::pair<Gdk::RGBA, Gdk::RGBA> Pellum_QS::get_theme_colors() {
    Gtk::Window probe(Gtk::WINDOW_POPUP);
    probe.set_app_paintable(true);
    gtk_widget_realize(GTK_WIDGET(probe.gobj()));
    GtkStyleContext* ctx = probe.get_style_context()->gobj();
    GdkRGBA text{}, bg{};
    gtk_style_context_get_color(ctx, GTK_STATE_FLAG_NORMAL, &text);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_background_color(ctx, GTK_STATE_FLAG_NORMAL, &bg);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // A channel that is not a number reads as transparent black, so the
    // rendered pixel counts.
    auto readable = [](GdkRGBA& c) {
        auto r = qs::readable_colour({c.red, c.green, c.blue, c.alpha});
        c = GdkRGBA{r.red, r.green, r.blue, r.alpha};
    };
    readable(bg);
    readable(text);
    // Runs after `readable`, so a background with a channel that is not a number also gets here.
    if (bg.red == 0 && bg.green == 0 && bg.blue == 0 && bg.alpha == 0) {
        // The theme paints its background with an image: render one pixel.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        gtk_render_background(ctx, cr, 0, 0, 1, 1);
        cairo_destroy(cr);
        // Cairo may still hold pending drawing; the flush completes it before the pixels are read
        // directly.
        cairo_surface_flush(surface);
        const unsigned char* px = cairo_image_surface_get_data(surface);
        // ARGB32 is a native-endian word with alpha in the top byte, so reading it whole keeps the
        // shifts right on either byte order. Without pixel data the word is 0.
        std::uint32_t word = px ? *reinterpret_cast<const std::uint32_t*>(px) : 0;
        cairo_surface_destroy(surface);
        // Cairo stores colour multiplied by alpha: 0x80400000 has alpha 128 and red 64, about
        // half-strength red. Arguments go blue, green, red, alpha.
        auto c = qs::unpremultiply(word & 0xff, (word >> 8) & 0xff, (word >> 16) & 0xff, (word >> 24) & 0xff);
        bg = GdkRGBA{c.red, c.green, c.blue, c.alpha};
    }
    // Copies, since `bg` and `text` end with this call.
    return {Gdk::RGBA(&bg, true), Gdk::RGBA(&text, true)};
}

void Pellum_QS::update_colors() {
    auto [bg, text] = get_theme_colors();
    qs::Rgba b{bg.get_red(), bg.get_green(), bg.get_blue(), bg.get_alpha()};
    qs::Rgba t{text.get_red(), text.get_green(), text.get_blue(), text.get_alpha()};
    std::string bg_rgba = qs::rgba_text(b, "0.75");
    std::string bd_rgba = qs::rgba_text(b, "0.25");
    std::string text_rgba = qs::rgba_text(t, "1.0");
    // Loading replaces what this provider held before, so repeated theme changes don't pile up
    // rules.
    css_provider->load_from_data(qs::theme_style(bg_rgba, bd_rgba, text_rgba));
    pellum::log_line("Updated theme. Background: " + bg_rgba + ", Text: " + text_rgba);
}

void Pellum_QS::on_theme_changed() { update_colors(); }
