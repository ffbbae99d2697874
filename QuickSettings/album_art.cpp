/*
 * Turns the URL a player gives into a small PNG the panel can load. read_art_file fetches the
 * bytes, decode_art feeds them to a loader whose size callback refuses or scales the image, and
 * ArtStore writes the result under a numbered name. The callback reports back through a Decode
 * that decode_art checks between chunks and again after the close. ArtStore's one mutex covers its
 * folder, counter and closed flag.
 */
#include "album_art.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <glib.h>
#include <glib/gstdio.h>

#include "core/atomic_file.hpp"
#include "panel_text.hpp"

namespace qs {
namespace {

struct LoaderUnref {
    void operator()(GdkPixbufLoader* l) const {
        // A loader must be closed before its last reference goes, and early returns leave it open.
        // Closing it again after decode_art's own close does nothing.
        gdk_pixbuf_loader_close(l, nullptr);
        g_object_unref(l);
    }
};

struct Decode {
    int card_w, card_h;
    bool refused = false;
};

// Raster formats only: a vector image (SVG) has no bound on what drawing costs.
bool raster(GdkPixbufLoader* loader) {
    GdkPixbufFormat* f = gdk_pixbuf_loader_get_format(loader);
    if (!f) return true;  // not known yet
    gchar* name = gdk_pixbuf_format_get_name(f);
    std::string n = name ? name : "";
    g_free(name);
    return n == "png" || n == "jpeg" || n == "gif" || n == "bmp" || n == "webp" || n == "tiff";
}

void on_size_prepared(GdkPixbufLoader* l, int w, int h, gpointer data) {
    auto* d = static_cast<Decode*>(data);
    // Widened before multiplying, since 65536 x 65536 overflows an int. Exactly 64,000,000 pixels
    // still passes.
    if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > kMaxArtPixels || !raster(l)) {
        d->refused = true;
        gdk_pixbuf_loader_set_size(l, 0, 0);  // the module allocates nothing
        return;
    }
    auto size = art_decode_size(w, h, d->card_w, d->card_h);
    gdk_pixbuf_loader_set_size(l, size.first, size.second);
}

}  // namespace

std::pair<int, int> art_decode_size(int w, int h, int card_w, int card_h) {
    if (w <= 0 || h <= 0) return {1, 1};
    // The larger ratio covers the card, and 1.0 stops enlarging. For 1000 x 500 on a 100 x 100
    // card the ratios are 0.1 and 0.2, giving 200 x 100.
    double s = std::min(1.0, std::max(double(card_w) / w, double(card_h) / h));
    long most = std::max(1L, 2L * std::max(card_w, card_h));
    // Each side is clamped alone, so an extreme strip loses its proportions: 10000 x 100 on that
    // card becomes 200 x 100.
    auto side = [s, most](int v) { return static_cast<int>(std::clamp(std::lround(v * s), 1L, most)); };
    return {side(w), side(h)};
}

PixbufPtr decode_art(std::string_view bytes, int card_w, int card_h) {
    std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(gdk_pixbuf_loader_new());
    Decode d{std::max(1, card_w), std::max(1, card_h)};
    // The header's size comes first: refuse there, or have the loader scale.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &d);
    constexpr std::size_t kChunk = 64 << 10;
    // Fed in pieces so that a refusal stops the loop before the rest is parsed.
    for (std::size_t at = 0; at < bytes.size() && !d.refused; at += kChunk) {
        std::size_t n = std::min(kChunk, bytes.size() - at);
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, nullptr))
            return nullptr;
        // Asked after each chunk, because raster() also says yes while the format is still
        // unknown.
        if (!raster(loader.get())) return nullptr;
    }
    if (d.refused) return nullptr;
    // Some modules tell their size only once all data is in.
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || d.refused || !raster(loader.get())) return nullptr;
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!p) return nullptr;
    // A format that never told its size first is held to the same bounds.
    int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    // An image the loader already scaled comes out unchanged: 200 x 100 on a 100 x 100 card stays
    // as it is.
    auto [sw, sh] = art_decode_size(w, h, d.card_w, d.card_h);
    if (std::uint64_t(w) * std::uint64_t(h) > kMaxArtPixels) return nullptr;
    if (sw != w || sh != h) return PixbufPtr(gdk_pixbuf_scale_simple(p, sw, sh, GDK_INTERP_BILINEAR));
    // The loader owns its pixbuf, so the caller needs a reference that outlives it.
    return PixbufPtr(GDK_PIXBUF(g_object_ref(p)));
}

std::optional<std::string> read_art_file(std::string_view url) {
    auto path = file_url_path(url);
    if (!path) return std::nullopt;
    // Never opened unless it is a regular file: a device may act on open.
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    try {
        return pellum::read_file(*path, kMaxArtBytes);
    } catch (const std::system_error&) {
        return std::nullopt;  // swapped for something else, grown past the bound, unreadable
    }
}

ArtStore::~ArtStore() { close(); }

void ArtStore::close() {
    std::lock_guard lock(mutex_);
    // Set before the early return, so that a store never written to also refuses later writes.
    closed_ = true;
    if (dir_.empty()) return;
    // Normally only the last two copies exist, but a write that failed after raising the count
    // leaves a third. Unlinking a missing name is harmless, and rmdir needs the folder empty.
    for (unsigned long n = count_ >= 2 ? count_ - 2 : 0; n <= count_; ++n) g_unlink(path(n).c_str());
    g_rmdir(dir_.c_str());
    dir_.clear();
}

std::string ArtStore::folder() const {
    std::lock_guard lock(mutex_);
    return dir_;
}

// Reads dir_ without locking: write() and close() call it with the mutex held, and locking again
// would deadlock.
std::string ArtStore::path(unsigned long n) const { return dir_ + "/art-" + std::to_string(n) + ".png"; }

std::string ArtStore::write(GdkPixbuf* pixbuf) {
    // Encoded before the lock: close() never waits on it.
    gchar* buf = nullptr;
    gsize len = 0;
    GError* err = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, "png", &err, nullptr)) {
        std::string why = err ? err->message : "png";
        g_clear_error(&err);
        throw std::runtime_error("art copy: " + why);
    }
    std::string bytes(buf, len);
    g_free(buf);
    std::lock_guard lock(mutex_);
    if (closed_) throw std::runtime_error("art copy: the panel is ending");
    if (dir_.empty()) {
        std::string tmpl = std::string(g_get_user_runtime_dir()) + "/pellum-qs-art.XXXXXX";
        pellum::make_dirs(g_get_user_runtime_dir(), 0700);
        if (!g_mkdtemp_full(tmpl.data(), 0700)) throw std::system_error(errno, std::generic_category(), "art folder");
        // Stored only once the folder exists, so a failed creation is tried again at the next
        // write.
        dir_ = tmpl;
    }
    ++count_;
    pellum::write_file_atomic(path(count_), bytes, 0600);
    // Writing art-3 removes art-1 and leaves art-2 and art-3.
    if (count_ > 2) g_unlink(path(count_ - 2).c_str());
    gchar* uri = g_filename_to_uri(path(count_).c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

}  // namespace qs
