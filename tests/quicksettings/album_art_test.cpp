// The art's reading and decoding rules, off any widget.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "album_art.hpp"
#include "art_images.hpp"
#include "harness/harness.hpp"

using namespace qs;

// The scale is the larger of the two card-to-image ratios, at most 1, and each side is then held
// between 1 and twice the card's longer side. For 700x1400 the ratios are 0.5 and 0.1, giving
// 350x700. For 1000x100 they are 0.35 and 1.4, so nothing is scaled and only the width is cut, to
// 700.
TEST(AlbumArt, DecodeSizeCoversTheCardWithoutGrowingAndStaysBounded) {
    struct Case {
        int w, h, card_w, card_h, out_w, out_h;
    } cases[] = {
        {2000, 2000, 350, 140, 350, 350},   // square art over a wide card: width decides
        {1000, 100, 350, 140, 700, 100},    // a wide strip: no side over twice the card's longer one
        {700, 1400, 350, 140, 350, 700},    // tall art: width decides
        {40, 40, 350, 140, 40, 40},         // small art is not made larger
        {64'000'000, 1, 350, 140, 700, 1},
        {0, 10, 350, 140, 1, 1},
    };
    for (const auto& c : cases) {
        auto [w, h] = art_decode_size(c.w, c.h, c.card_w, c.card_h);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
    }
}

TEST(AlbumArt, DecodesRasterImagesScaledAndRefusesTheRest) {
    auto big = qs_test::png_bytes(1200, 600);
    // Width needs 300/1200 = 0.25 and height 100/600, about 0.17; the larger wins, so the result
    // is 300x150 and overhangs the card's height.
    auto pixbuf = decode_art(big, 300, 100);
    ASSERT_TRUE(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 300);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 150);
    // The two headers claim 400,000,000 and 64,008,000 pixels. The SVG is refused even where
    // gdk-pixbuf has a loader for it.
    struct Case {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"a header of 20,000 x 20,000", qs_test::png_header_only(20000, 20000)},
        {"a header of 8,001 x 8,000", qs_test::png_header_only(8001, 8000)},
        {"not an image", "hello, this is text"},
        {"nothing", ""},
        {"a vector image", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>"},
    };
    for (const auto& c : refused) {
        auto p = decode_art(c.bytes, 300, 100);
        EXPECT_FALSE(p) << c.what << ": " << (p ? gdk_pixbuf_get_width(p.get()) : 0);
    }
}

TEST(AlbumArt, ReadsOnlyARegularFileOfBoundedSizeAndNeverWaits) {
    pellum::test::TempHome home;
    std::string png = home / "cover.png", fifo = home / "art.fifo", big = home / "big.png";
    pellum::test::write_text(png, qs_test::png_bytes(4, 4));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file sets its size to one byte past the limit without writing that much data.
    ASSERT_EQ(::ftruncate(fd, kMaxArtBytes + 1), 0);
    ::close(fd);
    ::mkdir((home / "dir").c_str(), 0755);
    auto read = read_art_file("file://" + png);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, qs_test::png_bytes(4, 4));
    auto t0 = std::chrono::steady_clock::now();
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here;
    // /dev/zero never reaches an end. The http and empty strings are not file URLs at all.
    for (const std::string& url : {"file://" + fifo, "file://" + big, "file://" + (home / "dir"), std::string("file:///dev/zero"),
                                   "file://" + (home / "missing.png"), std::string("http://127.0.0.1:9/a.png"), std::string("")})
        EXPECT_FALSE(read_art_file(url)) << url;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
