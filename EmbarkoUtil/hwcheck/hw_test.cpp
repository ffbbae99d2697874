#include "hwcheck/hw_test.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <glibmm/main.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "hwcheck/hardware_check.hpp"
#include "hwcheck/mime_setup.hpp"
#include "shell/gtk_util.hpp"
#include "shell/labels.hpp"
#include "shell/state_file.hpp"

using pellum::ordered_json;
using pellum::str_tr;

namespace {

// What the result screen gets when the check itself failed: every area
// graded as absent, so the page always moves on.
ordered_json neutral_report() {
    ordered_json r = ordered_json::object();
    r["disk_report"] = ordered_json{{"status", 400}, {"msg", "No disk data"}};
    r["battery_report"] = ordered_json{{"status", 0}, {"grade", "unknown"}};
    r["driver_report"] = ordered_json::array();
    r["summary"] = ordered_json{{"status", "ok"}, {"issues", ordered_json::array()}};
    return r;
}

// A line of the log view longer than this is cut there, with its size: one
// line of megabytes would take the main loop seconds to lay out. The log
// itself (log_lines) keeps it whole.
constexpr std::size_t kViewLineChars = 10000;

void append_for_view(std::string& out, std::string_view message) {
    for (std::size_t start = 0;;) {
        const std::size_t nl = message.find('\n', start);
        const std::string_view line = message.substr(start, nl == std::string_view::npos ? nl : nl - start);
        out += line.size() <= kViewLineChars ? std::string(line) : pellum::log_excerpt(line, kViewLineChars, false);
        if (nl == std::string_view::npos) return;
        out += '\n';
        start = nl + 1;
    }
}

// The width of the setup pages' area (pages/oobe_pages.cpp).
constexpr int kPageWidth = 768;

}  // namespace

HwTest::HwTest() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16) {
    // Centred at the setup pages' width, as they are, not a bar across the window.
    set_halign(Gtk::ALIGN_CENTER);
    set_size_request(kPageWidth, -1);
    set_valign(Gtk::ALIGN_CENTER);
    set_margin_start(48);
    set_margin_end(48);
    MakeSection1();
}

void HwTest::get_preferred_width_vfunc(int& minimum_width, int& natural_width) const {
    Gtk::Box::get_preferred_width_vfunc(minimum_width, natural_width);
    natural_width = std::max(minimum_width, kPageWidth);
}

HwTest::~HwTest() {
    alive_.reset();
    pulse_timer_.disconnect();
    for (auto& t : timers_) t.disconnect();
}

void HwTest::forget_widgets() {
    logs_label_scorlled = nullptr;
    logs_label = nullptr;
    progbar = nullptr;
    log_btn = nullptr;
    done_btn = nullptr;
    details_summary = nullptr;
    details_summary_box = nullptr;
    disk_summary = nullptr;
    battery_summary = nullptr;
    drivers_all = nullptr;
    drivers_all_box = nullptr;
    driver_summary = nullptr;
    install_drivers_btn = nullptr;
    skip_btn = nullptr;
    terminal = nullptr;
    install_status_label = nullptr;
    restart_btn = nullptr;
}

void HwTest::ClearBox() {
    // The pulse touches the checking screen's bar, which goes now.
    pulse_timer_.disconnect();
    forget_widgets();
    shell::destroy_children(*this);
}

void HwTest::MakeSection1() {
    ClearBox();
    add(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.hwtest.before_title")));
    add(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.hwtest.before_desc"), Gtk::JUSTIFY_CENTER));
    auto* ok = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.ok"));
    ok->signal_clicked().connect([this] { MakeSection2(); });
    pack_start(*ok, false, false, 0);
    show_all();
    pellum::log_line("Setting up default MIME associations...");
    pellum::run_worker_retrying("mime set-up", hwcheck::setup_mime_associations, alive_);
}

void HwTest::MakeSection2() {
    ClearBox();
    add(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.hwtest.checking")));
    progbar = Gtk::make_managed<Gtk::ProgressBar>();
    add(*progbar);
    log_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.logs"));
    log_btn->signal_clicked().connect([this] { seelogs(); });
    add(*log_btn);

    logs_label_scorlled = Gtk::make_managed<Gtk::ScrolledWindow>();
    logs_label_scorlled->set_size_request(-1, 400);
    logs_label_scorlled->set_vexpand(true);
    logs_label = Gtk::make_managed<Gtk::TextView>();
    logs_label->set_editable(false);
    logs_label->set_cursor_visible(false);
    logs_label->set_wrap_mode(Gtk::WRAP_NONE);
    logs_label_scorlled->add(*logs_label);
    add(*logs_label_scorlled);
    logs_label_scorlled->set_no_show_all(true);

    {
        std::lock_guard<std::mutex> g(log_buffer_->lock);
        log_buffer_->lines.clear();
    }
    lines_shown_ = 0;
    show_all();
    pulse_timer_ = Glib::signal_timeout().connect([this] { return progpulse(); }, 50);

    // checkhw: the worker holds the log buffer and the page's liveness, never
    // the page itself.
    std::weak_ptr<const bool> alive = alive_;
    auto buffer = log_buffer_;
    // The checking screen waits for it: retried while no thread starts.
    pellum::run_worker_retrying("hardware check", [this, alive, buffer] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto log = [this, alive, buffer](const std::string& line) { append_log(this, buffer, alive, line); };
        ordered_json report;
        try {
            HardwareCheck check(log);
            report = check.report();
        } catch (const std::exception& e) {
            pellum::log_error_line(std::string("Hardware check failed: ") + e.what());
            log(std::string("Hardware check failed: ") + e.what());
            report = neutral_report();
        }
        pellum::post_to_main(alive, [this, report = std::move(report)]() mutable { checkhw_done(std::move(report)); });
    }, alive);
}

void HwTest::checkhw_done(ordered_json report) {
    hw_check_report = std::move(report);
    if (!logs_label_scorlled || !logs_label_scorlled->get_visible()) {
        MakeSection3();
        return;
    }
    done_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.done"));
    done_btn->signal_clicked().connect([this] { MakeSection3(); });
    add(*done_btn);
    if (log_btn) shell::destroy_widget(*log_btn);
    log_btn = nullptr;
    show_all();
}

void HwTest::append_log(HwTest* page, const std::shared_ptr<LogBuffer>& buffer, const std::weak_ptr<const bool>& alive,
                        const std::string& line) {
    bool post = false;
    {
        std::lock_guard<std::mutex> g(buffer->lock);
        buffer->lines.push_back(line);
        post = !buffer->refresh_posted;
        buffer->refresh_posted = true;
    }
    // One refresh at a time takes every line that came since the last; it
    // runs only while the page lives.
    if (post) pellum::post_to_main(alive, [page] { page->update_log_display(); });
}

void HwTest::log_callback(const std::string& log_message) { append_log(this, log_buffer_, alive_, log_message); }

std::vector<std::string> HwTest::log_lines() const {
    std::lock_guard<std::mutex> g(log_buffer_->lock);
    return log_buffer_->lines;
}

void HwTest::update_log_display() {
    try {
        // Only the lines the view does not show yet are copied and appended.
        std::string text;
        {
            std::lock_guard<std::mutex> g(log_buffer_->lock);
            log_buffer_->refresh_posted = false;
            const auto& lines = log_buffer_->lines;
            for (std::size_t i = lines_shown_; i < lines.size(); ++i) {
                if (i) text += '\n';
                append_for_view(text, lines[i]);
            }
            lines_shown_ = lines.size();
        }
        if (logs_label && !text.empty()) {
            auto buffer = logs_label->get_buffer();
            buffer->insert(buffer->end(), text);
        }
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error updating log display: ") + e.what());
    }
}

bool HwTest::progpulse() {
    if (progbar) progbar->pulse();
    return true;
}

void HwTest::seelogs() {
    if (!logs_label_scorlled) return;
    const bool visible = !logs_label_scorlled->get_visible();
    logs_label_scorlled->set_visible(visible);
    logs_label_scorlled->set_no_show_all(!visible);
    if (visible) update_log_display();
    show_all();
}

void HwTest::FinalizeTest() {
    try {
        mark_done_and_write({"hw_test_done"});
    } catch (const std::exception& e) {
        pellum::log_error_line(e.what());
        return;
    }
    shell::destroy_widget(*this);  // `this` may be gone from here on
}
