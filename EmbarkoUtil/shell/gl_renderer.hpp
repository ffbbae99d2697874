#pragma once
// What GTK's own GL reports as its renderer, for the video's sink choice when
// the graphics check did not run glxinfo.
#include <string>

namespace shell {

// GL_RENDERER of a GL context GTK makes for a throwaway, never-shown window;
// "" when GTK can make none. A window that once had a GL context is painted
// through GL from then on, so the probe never touches the main window.
// Main thread.
std::string gtk_gl_renderer();

}  // namespace shell
