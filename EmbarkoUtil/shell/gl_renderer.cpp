/*
 * Reads the GL renderer name through a throwaway popup window, which is destroyed again before the
 * text is returned.
 */
#include "shell/gl_renderer.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

namespace shell {

std::string gtk_gl_renderer() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(probe), 1, 1);
    // Realizing creates the GdkWindow that the GL context is made from, without showing the popup.
    gtk_widget_realize(probe);
    std::string renderer;
    GError* error = nullptr;
    GdkWindow* window = gtk_widget_get_window(probe);
    GdkGLContext* context = window ? gdk_window_create_gl_context(window, &error) : nullptr;
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        // Needs the context to be current, and copies the text before that context is cleared and
        // released.
        if (const GLubyte* text = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(text);
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    if (context) g_object_unref(context);
    gtk_widget_destroy(probe);
    return renderer;
}

}  // namespace shell
