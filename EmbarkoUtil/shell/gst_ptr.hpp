#pragma once
// Owners for GStreamer objects: one reference each, dropped on destruction.
#include <memory>

#include <gst/gst.h>

namespace shell {

struct GstObjectUnref {
    void operator()(gpointer p) const {
        if (p) gst_object_unref(p);
    }
};
template <class T>
using GstPtr = std::unique_ptr<T, GstObjectUnref>;

// Makes an element and takes our own (non-floating) reference to it, so it
// is freed whether or not a bin ever adopts it. Null when the factory is missing.
inline GstPtr<GstElement> make_element(const char* factory, const char* name) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (e) gst_object_ref_sink(e);
    return GstPtr<GstElement>(e);
}

}  // namespace shell
