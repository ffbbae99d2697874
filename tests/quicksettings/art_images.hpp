#pragma once
// PNG files written byte by byte for the art tests: a real picture, a
// header that declares a size and nothing more, and a decompression bomb
// (a small file whose header declares a huge grey picture, all of it there).
#include <arpa/inet.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qs_test {

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
    uint32_t len = htonl(static_cast<uint32_t>(data.size()));
    out.append(reinterpret_cast<const char*>(&len), 4);
    std::string body = std::string(type, 4) + data;
    out += body;
    uint32_t crc = htonl(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    out.append(reinterpret_cast<const char*>(&crc), 4);
}

inline std::string png_ihdr(uint32_t w, uint32_t h) {
    std::string out = "\x89PNG\r\n\x1a\n";
    uint32_t be[2] = {htonl(w), htonl(h)};
    std::string ihdr(reinterpret_cast<const char*>(be), 8);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
    png_chunk(out, "IHDR", ihdr);
    return out;
}

inline std::string png_header_only(uint32_t w, uint32_t h) { return png_ihdr(w, h); }

// A whole grey w x h picture of zeros: a few hundred KB for 12,000 x 12,000.
inline std::string png_bomb(uint32_t w, uint32_t h) {
    std::string out = png_ihdr(w, h);
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
    std::string row(w + 1, '\0'), idat;
    char buf[1 << 16];
    for (uint32_t y = 0; y <= h; ++y) {
        bool last = y == h;
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    png_chunk(out, "IDAT", idat);
    png_chunk(out, "IEND", "");
    return out;
}

// A red w x h picture as GdkPixbuf writes it.
inline std::string png_bytes(int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(p, 0xff0000ff);
    gchar* buf = nullptr;
    gsize len = 0;
    gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", nullptr, nullptr);
    std::string out(buf, len);
    g_free(buf);
    g_object_unref(p);
    return out;
}

}  // namespace qs_test
