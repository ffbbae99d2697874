// One page of the hardware check in a window, run against a stand-in
// vesmikd-report that prints a report of N disks: prints, per count, the
// milliseconds from the check's start to the laid-out result screen and from
// there to the laid-out opened details (disks expander included).
//   bench-hwcheck-report STANDINS_DIR N...
// STANDINS_DIR holds vesmikd-report (printing $BENCH_REPORT), vesmikd-driver,
// dpkg and pellum-mimemanager stand-ins, first on PATH.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtkmm/expander.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "hwcheck/hw_test.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void settle() {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

// Runs the main loop until `w` has been painted: laid out and on screen.
void wait_drawn(Gtk::Widget& w) {
    bool drawn = false;
    auto c = w.signal_draw().connect(
        [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            return false;
        },
        false);
    w.queue_draw();
    while (!drawn) Gtk::Main::iteration(true);
    c.disconnect();
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string report(long disks) {
    std::string out = "{\"battery\": {\"vendor\": \"SMP\", \"health_grade\": \"good\", \"health_ratio\": 0.9}, \"disk\": [";
    for (long i = 0; i < disks; ++i) {
        if (i) out += ", ";
        out += "{\"name\": \"disk" + std::to_string(i) +
               "\", \"condition\": \"ok\", \"smart_overall\": \"PASSED\", \"temperature_c\": 35, \"health_pct\": 98}";
    }
    return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s STANDINS_DIR N...\n", argv[0]);
        return 2;
    }
    Gtk::Main kit(argc, argv);
    const std::string dir = argv[1];
    const std::string path = dir + "/report.json";
    ::setenv("BENCH_REPORT", path.c_str(), 1);
    for (int a = 2; a < argc; ++a) {
        const long disks = std::atol(argv[a]);
        const std::string text = report(disks);
        std::ofstream(path) << text;
        Gtk::Window window;
        window.set_default_size(1280, 800);
        auto* page = Gtk::make_managed<HwTest>();
        window.add(*page);
        window.show_all();
        settle();
        const auto start = Clock::now();
        page->MakeSection2();
        while (!page->skip_btn) Gtk::Main::iteration(true);
        wait_drawn(*page->skip_btn);
        const double to_result = ms_since(start);
        const auto open = Clock::now();
        page->details_summary->set_expanded(true);
        page->disk_summary->set_expanded(true);
        wait_drawn(*page->disk_summary->get_child());
        const double to_details = ms_since(open);
        std::printf("%ld disks (%zu KB): result screen %.0f ms (the check waits 1000 ms first), details %.0f ms\n",
                    disks, text.size() / 1024, to_result, to_details);
        std::fflush(stdout);
    }
    return 0;
}
