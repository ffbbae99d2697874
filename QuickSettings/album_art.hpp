#pragma once
// The media card's art, made off the main loop: the file a player names is
// read here (a regular file, bounded, opened without blocking), decoded with
// GdkPixbuf's loader, refused when its header declares too many pixels and
// scaled to the card while it decodes. What the card shows is a PNG copy in
// a private folder of the panel's own, so GTK never opens a player's file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qs {

inline constexpr std::size_t kMaxArtBytes = 16 << 20;
inline constexpr std::uint64_t kMaxArtPixels = 64'000'000;

struct PixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The size an image of w x h is decoded at to cover a card of card_w x
// card_h: never larger than the image, no side more than twice the card's
// longer side (so a strip of extreme shape stays small).
std::pair<int, int> art_decode_size(int w, int h, int card_w, int card_h);

// The picture `bytes` hold, scaled while decoding to cover card_w x card_h;
// nothing for data that is no raster image GdkPixbuf reads, and for an
// image whose header declares more than kMaxArtPixels (refused before any
// pixel is decoded). Safe on any thread.
PixbufPtr decode_art(std::string_view bytes, int card_w, int card_h);

// The bytes of the regular local file a `file:` URL names, at most
// kMaxArtBytes; nothing for anything else. Never waits on a FIFO or device.
std::optional<std::string> read_art_file(std::string_view url);

// The panel's private folder for the art it shows (made at the first
// write, mode 0700, under the user's runtime folder), removed with its
// files when the last owner goes, or by close(). Workers share it.
class ArtStore {
public:
    ArtStore() = default;
    ~ArtStore();
    ArtStore(const ArtStore&) = delete;
    ArtStore& operator=(const ArtStore&) = delete;
    // Writes `pixbuf` as a PNG and returns its file: URL. The copy before
    // the previous one is removed (the previous may still be loading).
    // Throws on failure, and once the store is closed.
    std::string write(GdkPixbuf* pixbuf);
    // Removes the folder with its files now (the panel ends); later writes
    // fail. Safe beside a write on another thread.
    void close();
    // The folder, "" before the first write and once closed.
    std::string folder() const;

private:
    mutable std::mutex mutex_;
    std::string dir_;
    unsigned long count_ = 0;
    bool closed_ = false;
    std::string path(unsigned long n) const;
};

}  // namespace qs
