// The introduction: a pause on the first background, the video, a fade-out
// and the next stage, as a chain of main-loop timers.
#include <glibmm/main.h>
#include <unistd.h>

#include "core/json_util.hpp"
#include "core/main_loop.hpp"
#include "shell/embarko_utility.hpp"
#include "shell/gtk_util.hpp"
#include "shell/state_file.hpp"

namespace {
std::string intro_video_path() {
    std::string cwd;
    if (char* p = ::getcwd(nullptr, 0)) {
        cwd = p;
        ::free(p);
    }
    return cwd + "/ui/assets/introvid.mp4";
}
}  // namespace

void EmbarkoUtility::GstIntroVid() {
    ChangeBgClass("intrologo_0");
    _intro_vid_eos_called = false;
    intro_vid_sink = video_sink_choice();
    // The end step runs once, whichever of the player's end report and the
    // fall-back comes first.
    auto safe_eos = [this] {
        if (_intro_vid_eos_called) return;
        _intro_vid_eos_called = true;
        EosIntroVid();
    };
    track(shell::timeout_once_seconds(1, [this, safe_eos] { AfterBlackTrans(safe_eos); }));
}

EmbedBasicVideoPlayer::SinkChoice EmbarkoUtility::video_sink_choice() {
    // glxinfo is not asked again when the graphics check has asked it.
    const std::optional<std::string> glxinfo = stages_.glxinfo_renderer();
    const bool software = glxinfo ? is_software_renderer(*glxinfo) : is_software_renderer(stages_.gl_renderer());
    return software ? EmbedBasicVideoPlayer::SinkChoice::plain_first : EmbedBasicVideoPlayer::SinkChoice::gl_first;
}

void EmbarkoUtility::AfterBlackTrans(const std::function<void()>& safe_eos) {
    intro_vid_container = Gtk::make_managed<Gtk::Viewport>(Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>());
    intro_vid_container->set_shadow_type(Gtk::SHADOW_NONE);
    stage_container().add(*intro_vid_container);
    window->show_all();
    intro_vid = std::make_unique<EmbedBasicVideoPlayer>(intro_video_path(), *intro_vid_container, safe_eos, intro_vid_sink);
    track(shell::timeout_once_seconds(3, [this] { ChangeBgClass("intrologo_1"); }));
    track(shell::timeout_once_seconds(30, [this, safe_eos] {
        // The video outran its time: silence it before the setup pages come.
        if (!_intro_vid_eos_called && intro_vid) intro_vid->stop();
        safe_eos();
    }));
}

void EmbarkoUtility::EosIntroVid() {
    track(Glib::signal_timeout().connect(
        [this] {
            bool again = false;
            pellum::guarded("fade-out", [&] {
                if (!intro_vid_container) return;
                double opacity = intro_vid_container->get_opacity();
                if (opacity > 0) {
                    intro_vid_container->set_opacity(opacity - 0.02);
                    again = true;
                    return;
                }
                Gtk::Viewport* container = intro_vid_container;
                intro_vid_container = nullptr;
                shell::destroy_widget(*container);
                track(shell::timeout_once_seconds(1, [this] { ChangeBgClass("corvane4"); }));
                if (pellum::is_set(CONFIG, "oobe_pages_done"))
                    track(shell::timeout_once_seconds(1, [this] { AddEmbarkoFinal(); }));
                else
                    track(shell::timeout_once_seconds(1, [this] { ShowOOBEPages(); }));
            });
            return again;
        },
        1));
}
