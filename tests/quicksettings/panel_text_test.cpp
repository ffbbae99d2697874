// The panel's text rules: value texts, readings, radio states, device
// listings, theme colours and the media card's style.
#include <cmath>
#include <gtest/gtest.h>

#include "panel_text.hpp"

using namespace qs;

// The text has the fewest digits that read back as the same double, and a whole number gets ".0".
// Because of this 0.1 + 0.2 needs all its digits while 0.07 stays short.
TEST(ValueText, ShortestRoundTripWithAPoint) {
    // The cases also mark where the exponent form begins: 0.0001 is still written out but 5e-05 is
    // not, and 123456789012345.0 is written out while 1e16 becomes 1e+16.
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {45, "45.0"}, {0.45, "0.45"}, {1.0, "1.0"}, {0.0, "0.0"}, {100, "100.0"},
        {0.1 + 0.2, "0.30000000000000004"}, {0.07, "0.07"}, {0.0001, "0.0001"},
        {5e-05, "5e-05"}, {1.5e-07, "1.5e-07"}, {1e16, "1e+16"}, {123456789012345.0, "123456789012345.0"},
        {-0.5, "-0.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_text(c.v), c.text) << c.v;
    // Each step of a 0..100 slider, divided for wpctl, reads back the same.
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(std::stod(value_text(i / 100.0)), i / 100.0) << i;
}

// The two readings are independent, so one command that fails or prints nonsense leaves the other
// slider's value usable.
TEST(SliderReading, OnlyANumberFromACommandThatWorkedMovesASlider) {
    // The volume is the second word times 100: "Volume: 0.45" gives 45 and a trailing [MUTED]
    // changes nothing. 1.50 gives 150, so values above 100 are passed on and not clamped here.
    struct Case {
        bool light_ok;
        const char* light;
        bool wpctl_ok;
        const char* wpctl;
        std::optional<double> brightness, volume;
    } cases[] = {
        {true, "45.00\n", true, "Volume: 0.45\n", 45.0, 45.0},
        {true, "0.00", true, "Volume: 0.45 [MUTED]\n", 0.0, 45.0},
        {true, "", true, "Volume: 1.50", std::nullopt, 150.0},
        {true, "abc", true, "", std::nullopt, std::nullopt},       // no output: no reading, not 0
        {true, "12", true, "Volume:", 12.0, std::nullopt},        // one word only
        {true, "12", true, "Volume: loud", 12.0, std::nullopt},   // not a number
        {false, "45.00", false, "Volume: 0.45", std::nullopt, std::nullopt},  // failed commands
    };
    for (const auto& c : cases) {
        auto r = read_sliders(c.light_ok, c.light, c.wpctl_ok, c.wpctl);
        // An empty optional is equal only to another empty one, so a missing reading cannot pass
        // as 0. The numbers are compared exactly, without a tolerance.
        EXPECT_EQ(r.brightness, c.brightness) << c.light;
        EXPECT_EQ(r.volume, c.volume) << c.wpctl;
    }
}

// Wifi is on only for the exact word "enabled", so a capital letter or a trailing space turns it
// off and the caller has to trim first. Airplane mode works the other way round: everything except
// "enabled" shows it as on.
TEST(RadioStates, FromProbeOutputs) {
    // Bluetooth is on when both "Soft blocked: no" and "Hard blocked: no" occur somewhere in the
    // output. The lines are not matched per device, which is why the last case is on although each
    // of its devices is blocked in one way.
    struct Case {
        const char* wifi;
        const char* airplane;
        const char* bt;
        bool w, a, b;
    } cases[] = {
        {"enabled", "enabled", "0: hci0: Bluetooth\n\tSoft blocked: no\n\tHard blocked: no\n", true, false, true},
        {"disabled", "disabled", "", false, true, false},
        {"", "", "", false, true, false},  // nothing answers: airplane shows on
        {"Enabled", "missing", "\tSoft blocked: no\n\tHard blocked: yes\n", false, true, false},
        // Two devices: each wanted line occurs once, from different devices.
        {"enabled ", "enabled", "\tSoft blocked: yes\n\tHard blocked: no\n\tSoft blocked: no\n\tHard blocked: yes\n", false, false, true},
    };
    for (const auto& c : cases) {
        auto s = read_radios(c.wifi, c.airplane, c.bt);
        EXPECT_EQ(s.wifi, c.w) << c.wifi;
        EXPECT_EQ(s.airplane, c.a) << c.airplane;
        EXPECT_EQ(s.bluetooth, c.b) << c.bt;
    }
}

// A name is held until a description completes the device, and that description uses the name up.
// A description with no name waiting is passed over.
TEST(AudioDevices, NamesAndDescriptionsInListingOrder) {
    // The listing mixes good pairs with a description before any name, a second description, a
    // blank name, two devices with the same description, and lines where a field occurs twice or
    // both fields share a line.
    std::vector<std::string> lines = {
        "Sink #41",
        "\tDescription: before any name",
        "\tName: alsa_output.pci ",
        "\tDescription:  Built-in Audio ",
        "\tDescription: second description of the same device",
        "\tName:    ",
        "\tDescription: nameless device",
        "\tName: twin_a",
        "\tDescription: Twin",
        "\tName: twin_b",
        "\tDescription: Twin",
        "Name: both Description: on one line",
        "\tName: a Name: b",
        "\tDescription: x Description: y",
    };
    auto list = parse_audio_devices(lines);
    EXPECT_FALSE(list.cut_short);
    // The five are the built-in output, the two twins, the device given on one line, and "a". The
    // blank name gives none, and neither does the description after it.
    ASSERT_EQ(list.devices.size(), 5u);
    EXPECT_EQ(list.devices[0].name, "alsa_output.pci");
    EXPECT_EQ(list.devices[0].description, "Built-in Audio");
    EXPECT_EQ(list.devices[1].name, "twin_a");
    EXPECT_EQ(list.devices[2].name, "twin_b");
    // Equal descriptions do not merge devices; the name is what tells the twins apart.
    EXPECT_EQ(list.devices[2].description, "Twin");
    // A name runs on past a "Description: " in the same line, so that text is part of the name and
    // is also read as the description.
    EXPECT_EQ(list.devices[3].name, "both Description: on one line");
    EXPECT_EQ(list.devices[3].description, "on one line");
    // A second "Name: " does end the first one, so "a Name: b" gives just "a". A repeated
    // "Description: " is cut in the same way to "x".
    EXPECT_EQ(list.devices[4].name, "a");
    EXPECT_EQ(list.devices[4].description, "x");
}

TEST(AudioDevices, AFieldWithoutItsSpaceEndsTheListing) {
    // "Name:two" stops the parse. The device completed before it is kept, and "three", although
    // well formed, is not reached.
    auto a = parse_audio_devices({"\tName: one", "\tDescription: One", "\tName:two", "\tName: three", "\tDescription: Three"});
    EXPECT_TRUE(a.cut_short);
    ASSERT_EQ(a.devices.size(), 1u);
    // Here the break comes while a name is waiting, so that name is dropped and no half-filled
    // device is returned.
    auto b = parse_audio_devices({"\tName: one", "\tDescription:One"});
    EXPECT_TRUE(b.cut_short);
    EXPECT_TRUE(b.devices.empty());
    // Without a pending name a bare "Description:" is never looked at.
    EXPECT_FALSE(parse_audio_devices({"\tDescription:One", ""}).cut_short);
}

TEST(ThemeColours, ChannelsAndPixels) {
    // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127. The alpha in
    // the result is the text passed in, not the colour's own.
    EXPECT_EQ(rgba_text({0.5, 1.0, 0.0, 1.0}, "0.75"), "rgba(127, 255, 0, 0.75)");
    EXPECT_EQ(rgba_text({1.0, 1.0, 1.0, 0.0}, "0.25"), "rgba(255, 255, 255, 0.25)");
    EXPECT_EQ(rgba_text({0.2, 0.3, 0.4, 0.5}, "1.0"), "rgba(51, 76, 102, 1.0)");
    // The fields are in the order blue, green, red, alpha. For {32, 64, 128, 128} the red is 128 /
    // 128, or 255, the green 64 / 128, or 127, and the blue 32 / 128, which is 63.75 cut to 63. An
    // alpha of 0 gives black, so there is no division by zero.
    struct Case {
        std::uint8_t b, g, r, a;
        const char* text;
    } px[] = {
        {255, 255, 255, 255, "rgba(255, 255, 255, 0.75)"},
        {32, 64, 128, 128, "rgba(255, 127, 63, 0.75)"},
        {10, 20, 30, 0, "rgba(0, 0, 0, 0.75)"},
    };
    for (const auto& c : px) EXPECT_EQ(rgba_text(unpremultiply(c.b, c.g, c.r, c.a), "0.75"), c.text);
    EXPECT_DOUBLE_EQ(unpremultiply(32, 64, 128, 128).alpha, 128 / 255.0);
}

// A finite channel outside 0 to 1 is clamped on its own and the others keep their values. One NaN
// or infinity, in alpha too, makes the whole colour transparent black.
TEST(ThemeColours, OutOfRangeChannelsClampAndNotANumberIsUnreadable) {
    const double nan = std::nan(""), inf = INFINITY;
    // -20 / 255.0 is how a theme's channel of -20 looks once scaled. An infinity is not clamped
    // like 3.0 is; it counts as unreadable.
    struct Case {
        Rgba in;
        const char* text;
        double alpha;
    } cases[] = {
        {{3.0, -20 / 255.0, 0.5, 7}, "rgba(255, 0, 127, 0.75)", 1.0},
        {{0.2, 0.3, 0.4, -1}, "rgba(51, 76, 102, 0.75)", 0.0},
        {{0.5, 0.5, nan, 1}, "rgba(0, 0, 0, 0.75)", 0.0},
        {{0.5, 0.5, 0.5, nan}, "rgba(0, 0, 0, 0.75)", 0.0},
        {{inf, 0.5, 0.5, 1}, "rgba(0, 0, 0, 0.75)", 0.0},
        {{-inf, 0.5, 0.5, 1}, "rgba(0, 0, 0, 0.75)", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rgba_text(c.in, "0.75"), c.text) << c.text;
        // rgba_text leaves the colour's own alpha out, so it is checked here apart: 7 becomes 1,
        // -1 becomes 0, and an unreadable colour has 0.
        EXPECT_EQ(readable_colour(c.in).alpha, c.alpha) << c.text;
    }
    // A premultiplied pixel whose colour exceeds its alpha stays in range.
    EXPECT_EQ(rgba_text(unpremultiply(255, 255, 255, 1), "1.0"), "rgba(255, 255, 255, 1.0)");
}

TEST(ThemeColours, GeneratedStyleText) {
    // Short marker words show where each argument lands. The button rule takes no border colour,
    // unlike the other two, and the comparison covers every space and line break.
    EXPECT_EQ(theme_style("BG", "BD", "TX"),
              "\n        .qs_cp > button:not(:checked) {\n            background-color: BG;\n            color: TX;\n"
              "        }\n        \n        .qs_mp > * {\n            background-color: BG;\n            border-color: BD;\n"
              "            color: TX;\n        }\n        \n        .qs_sliders > * {\n            background-color: BG;\n"
              "            border-color: BD;\n            color: TX;\n        }\n        ");
}

// Characters that could end the quoted url() are percent-encoded, while an escape already there,
// such as %20, is left alone and not encoded twice. Valid UTF-8 is encoded byte by byte, so é
// becomes %C3%A9.
TEST(MediaStyle, ArtUrlIsCheckedAndEscaped) {
    // An empty result means the URL is refused: no scheme, a scheme that starts with a digit, a
    // control character, or bytes that are not UTF-8.
    struct Case {
        const char* url;
        const char* safe;
    } cases[] = {
        {"file:///home/u/.cache/art/cover.png", "file:///home/u/.cache/art/cover.png"},
        {"https://i.example/a%20b.jpg", "https://i.example/a%20b.jpg"},
        {"file:///tmp/it's (live).png", "file:///tmp/it%27s%20%28live%29.png"},
        // A URL that would close the rule and open one of its own stays inside url().
        {"file:///x.png'); } window { color: red; } .a { x: url('",
         "file:///x.png%27%29%3B%20%7D%20window%20%7B%20color:%20red%3B%20%7D%20.a%20%7B%20x:%20url%28%27"},
        {"file:///tmp/caf\xc3\xa9.png", "file:///tmp/caf%C3%A9.png"},
        {"file:///tmp/a\\b\"c.png", "file:///tmp/a%5Cb%22c.png"},
        {"", ""},
        {"/no/scheme.png", ""},
        {"1http://x", ""},
        {"file:///tmp/a\nb.png", ""},
        {"file:///tmp/\xff.png", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_art_url(c.url), c.safe) << c.url;
    // track_style escapes the URL itself, so callers pass it raw.
    EXPECT_EQ(track_style("file:///a'b"),
              ".qs_mpc { background-image: url('file:///a%27b'); color: white; text-shadow: 0px 2px 8px black; }");
    // No picture: the card without art, in the theme's text colour.
    EXPECT_EQ(track_style(""), kResetStyle);
    // A refused URL and a missing one end in the same style, so callers need no separate check for
    // bad URLs.
    EXPECT_EQ(track_style("file:///a\nb"), track_style(""));
}

TEST(MediaStyle, PositionAndProgress) {
    // Removing the point turns seconds into microseconds because the text has six decimals. With
    // fewer decimals the result would be too small.
    EXPECT_EQ(position_text("2.500000\n"), "2500000");
    EXPECT_EQ(position_text(" 1.2.3 "), "123");
    // A position of 0 is a real fraction of 0.0, unlike a missing, zero or unreadable length,
    // which gives no value at all.
    struct Case {
        const char* pos;
        const char* len;
        std::optional<double> fraction;
    } cases[] = {
        {"2500000", "10000000", 0.25}, {"0", "10", 0.0}, {"5", "", std::nullopt},
        {"5", "0", std::nullopt}, {"", "10", std::nullopt}, {"x", "10", std::nullopt}, {"5", "nan", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_fraction(c.pos, c.len), c.fraction) << c.pos << "/" << c.len;
}

// Space around the number is allowed, but the rest must be one whole number: "45%" is refused and
// not read as 45, and of two plus signs none is skipped.
TEST(Numbers, ParseLikeTheCommandsPrint) {
    EXPECT_EQ(parse_number(" 45.00\n"), 45.0);
    EXPECT_EQ(parse_number("+3"), 3.0);
    EXPECT_EQ(parse_number("1e3"), 1000.0);
    EXPECT_EQ(parse_number(""), std::nullopt);
    EXPECT_EQ(parse_number("++3"), std::nullopt);
    EXPECT_EQ(parse_number("45%"), std::nullopt);
    // A run of spaces or tabs separates words once, so no empty words appear.
    EXPECT_EQ(split_words(" Volume:  0.45\t[MUTED]\n"), (std::vector<std::string>{"Volume:", "0.45", "[MUTED]"}));
    // Unlike split_words, this keeps empty pieces, so a final line break leaves an empty last
    // line.
    EXPECT_EQ(split_newlines("a\nb\n"), (std::vector<std::string>{"a", "b", ""}));
}

// The bound counts characters. Cut to 2, the three-letter word keeps "ét", which is three bytes,
// and no character is split.
TEST(OutsideText, LabelTextIsValidUtf8CutToItsBound) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"Nina Vale", 300, "Nina Vale"},
        {std::string(1000, 'a'), 300, std::string(300, 'a')},
        {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},  // characters, not bytes
        {"ab\xff", 10, "ab\xef\xbf\xbd"},          // an invalid byte becomes U+FFFD
        {"a\xc3", 10, "a\xef\xbf\xbd"},            // so does a sequence cut short
        {"", 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(label_text(c.in, c.max), c.out) << c.in;
}

// A carriage return followed by a line feed counts as one break. Other breaks each give their own
// space, so two line feeds in a row become two spaces; runs are not merged and the ends are not
// trimmed.
TEST(OutsideText, EveryLineBreakBecomesOneSpace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a\nb", "a b"},
        {"a\r\nb", "a b"},
        {"a\rb\vc\fd", "a b c d"},
        {"a\u0085b\u2028c\u2029d", "a b c d"},
        {"\n\nx\n", "  x "},
        {"é\nü — ☃", "é ü — ☃"},  // other characters are kept as they are
    };
    for (const auto& c : cases) EXPECT_EQ(qs::one_line(c.in), c.out) << c.in;
}

TEST(AudioDevices, ListsAreBoundedAndDescriptionsCut) {
    std::vector<std::string> lines;
    // One hundred devices are more than the list may hold, and the second has a description of
    // 2000 characters to be cut.
    for (int i = 0; i < 100; ++i) {
        lines.push_back("\tName: dev_" + std::to_string(i));
        lines.push_back("\tDescription: " + std::string(i == 1 ? 2000 : 3, 'd'));
    }
    lines[0] = "\tName: " + std::string(kMaxDeviceName + 1, 'n');  // skipped, never cut into another name
    auto list = parse_audio_devices(lines);
    // The skipped first device takes up no place, so the list holds dev_1 to dev_64.
    ASSERT_EQ(list.devices.size(), kMaxDevices);
    EXPECT_EQ(list.devices[0].name, "dev_1");
    EXPECT_EQ(list.devices[0].description, std::string(kMaxLabelChars, 'd'));
    EXPECT_EQ(list.devices.back().name, "dev_64");
    // dev_3 is at index 2 because dev_0 was replaced by the overlong name. dev_99 was listed but
    // lies beyond the bound, so it is not found.
    EXPECT_EQ(device_index(list.devices, "dev_3"), std::optional<std::size_t>(2));
    EXPECT_EQ(device_index(list.devices, "dev_99"), std::nullopt);
    EXPECT_EQ(device_index(list.devices, ""), std::nullopt);
}

// The result is the decoded path, ready to open. The scheme may be in capitals, and the host must
// be empty or localhost; another host, a broken escape or a bare path gives no value.
TEST(MediaStyle, OnlyFileUrlsNameALocalPath) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/cover.png", "/tmp/cover.png"},
        {"FILE:///tmp/a%20b.png", "/tmp/a b.png"},
        {"file:///tmp/%ZZ", std::nullopt},
        {"file://host/tmp/x", std::nullopt},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"http://example.org/a.png", std::nullopt},
        {"/tmp/cover.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
}
