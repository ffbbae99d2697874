// A thousand opens and closes leave the panel's resident memory where it was.
#include <csignal>

#include "panel_fixture.hpp"

using namespace qs_test;

using pellum::test::resident_kib;

class Cycles : public PanelTest {};

TEST_F(Cycles, AThousandOpensAndClosesGrowResidentMemoryByLessThanOneMiB) {
    // Without animations a cycle is the 50 ms until the closing switch; the
    // next open comes before the hide, as a quick second signal does.
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
    put("pactl.sources", "\tName: mic_a\n\tDescription: Microphone\n\tName: mic_b\n\tDescription: Headset\n");
    put("pactl.sinks", "\tName: out_a\n\tDescription: Speakers\n\tName: out_b\n\tDescription: Headphones\n"
                       "\tName: out_c\n\tDescription: Monitor\n");
    put("player.status", "Playing\n");
    put("player.title", "Song\n");
    start();
    auto cycle = [&] {
        qs->signal_handler(SIGUSR1);
        ASSERT_EQ(qs->stack->get_visible_child_name(), "quick_settings");
        qs->signal_handler(SIGUSR1);
        ASSERT_TRUE(pellum::test::iterate_until(
            [&] { return !qs->_debounce && qs->stack->get_visible_child_name() == "empty"; }));
    };
    size_t rebuilds_before = count({"pactl", "list", "sinks"});
    for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    quiet();
    long before = resident_kib();
    for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    quiet();
    long after = resident_kib();
    size_t rebuilds = count({"pactl", "list", "sinks"}) - rebuilds_before;
    std::printf("resident memory: %ld KiB before, %ld KiB after 1000 cycles (%zu device rebuilds)\n", before, after,
                rebuilds);
    EXPECT_GT(rebuilds, 200u);  // the lists really were rebuilt, again and again
    EXPECT_EQ(device_buttons(qs->output_audio_box).size(), 3u);
    EXPECT_EQ(set_commands(), Calls{});
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory under the address sanitizer holds its quarantine";
#else
    EXPECT_LT(after - before, 1024);
#endif
}
