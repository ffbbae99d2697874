#pragma once
// Points GStreamer's registry at a FIFO, so gst_init stops where it reads the
// registry until the test lets it go on: shows where and when the wizard's
// GStreamer initialisation runs. Only in a process where GStreamer has not
// started yet.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gst/gst.h>

#include "harness/harness.hpp"
#include "shell/gst_startup.hpp"

class HeldRegistry {
public:
    HeldRegistry() {
        ::mkfifo(path_.c_str(), 0600);
        ::setenv("GST_REGISTRY", path_.c_str(), 1);
    }
    // Lets a held gst_init go on (a test that failed midway too), so no
    // waiter is left hanging.
    ~HeldRegistry() {
        if (writer_ < 0 && shell::gstreamer_started() && !gst_is_initialized()) wait_for_reader(std::chrono::seconds(60));
        release();
        ::unsetenv("GST_REGISTRY");
    }
    HeldRegistry(const HeldRegistry&) = delete;
    HeldRegistry& operator=(const HeldRegistry&) = delete;

    // True once gst_init has opened the FIFO and waits there; it then stays
    // held until release().
    bool wait_for_reader(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (writer_ < 0) {
            // Without a reader this fails (ENXIO) instead of blocking.
            writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer_ >= 0) break;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The registry reads as empty; GStreamer scans its plugins and goes on.
    // An empty file takes the FIFO's place first: a reader that cannot map
    // the FIFO opens the path again for a plain read.
    void release() {
        if (writer_ < 0) return;
        pellum::test::write_text(dir_ / "empty", "");
        std::rename((dir_ / "empty").c_str(), path_.c_str());
        ::close(writer_);
        writer_ = -1;
    }

private:
    pellum::test::TempDir dir_;
    std::string path_ = dir_ / "registry.bin";
    int writer_ = -1;
};
