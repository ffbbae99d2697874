/*
 * Replaces the daemon, the external commands and the clock around the power-event code, and reads
 * back what that code did. FakeDaemon hands out a context whose readers look into its own map, so
 * a later set() shows at the next read. StandIns scripts the commands in one folder, where a
 * blocked script waits for a release file. SteppedClock lends out callbacks bound to itself, so
 * timers added through its LoopClock fire only inside advance(). The remaining helpers fetch
 * recorded D-Bus calls, which the caller must free, and capture and compare log lines.
 */
#include "events_env.hpp"

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/environment.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "PowerManager/events/battery_info.hpp"

namespace pellum::pm::test {

// The readers capture this, so a FakeDaemon must stay where it was built for as long as ctx is
// used. A missing key gives the fallback, but a malformed number or boolean throws.
FakeDaemon::FakeDaemon()
    : ctx{
          [this](const std::string& key, const std::string& fallback) {
              auto it = power.find(ascii_lower(key));
              return it == power.end() ? fallback : it->second;
          },
          [this](const std::string& key, long long fallback) -> long long {
              auto it = power.find(ascii_lower(key));
              if (it == power.end()) return fallback;
              size_t used = 0;
              long long v = std::stoll(it->second, &used);
              // stoll stops at the first character that is no digit: "60s" gives 60 with used = 2
              // against a size of 3 and is refused. For empty text stoll itself throws.
              if (used != it->second.size()) throw std::invalid_argument("not a whole number: " + it->second);
              return v;
          },
          [this](const std::string& key, bool fallback) {
              auto it = power.find(ascii_lower(key));
              if (it == power.end()) return fallback;
              std::string v = ascii_lower(it->second);
              if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
              if (v == "0" || v == "no" || v == "false" || v == "off") return false;
              throw std::invalid_argument("Not a boolean: " + it->second);
          },
          sleeping, idle_paused, dialog_open} {}

void FakeDaemon::set(const std::string& key, const std::string& value) { power[ascii_lower(key)] = value; }

StandIns::StandIns() : StubDir({"systemctl", "pellum-lock", "sleep", "acpi_listen"}) {}

StandIns::~StandIns() {
    // Free whatever still waits, so no stand-in outlives the test.
    for (const char* c : {"systemctl", "pellum-lock", "sleep", "acpi_listen"}) release(c);
    if (!saved_path_.empty()) pellum::set_env("PATH", saved_path_);
}

void StandIns::block(const std::string& command) {
    // Ends with the test's folder too: a locker outlives the daemon (and so
    // the test) and would otherwise wait for good.
    script(command, "while [ ! -e \"$dir/release-$name\" ] && [ -d \"$dir\" ]; do /usr/bin/sleep 0.02; done\n");
}

void StandIns::release(const std::string& command) { pellum::test::write_text(path() + "/release-" + command, ""); }

void StandIns::only_stand_ins() {
    // The stand-ins themselves are shell scripts and need these few tools.
    std::string tools = path() + "/tools";
    std::filesystem::create_directories(tools);
    for (const char* t : {"bash", "env", "dirname", "cat"})
        std::filesystem::create_symlink(std::string("/usr/bin/") + t, tools + "/" + t);
    // Saved before the change so the destructor can put it back. Call this once per object: a
    // second call throws at the links, which already exist.
    saved_path_ = pellum::get_env("PATH").value_or("");
    pellum::set_env("PATH", path() + ":" + tools);
}

bool StandIns::wait_for_calls(const std::string& command, size_t n) {
    // 1000 polls 10 ms apart give the command about 10 seconds before the answer is false.
    for (int i = 0; i < 1000; ++i) {
        if (calls_of(command).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

LoopClock SteppedClock::clock() {
    LoopClock c;
    c.now = [this] { return time; };
    c.add_seconds = [this](unsigned seconds, std::function<bool()> fn) {
        timers.push_back({next, time + seconds, seconds, std::move(fn)});
        return next++;
    };
    c.cancel = [this](unsigned handle) {
        std::erase_if(timers, [&](const Timer& t) { return t.handle == handle; });
    };
    return c;
}

void SteppedClock::advance(double seconds) {
    double end = time + seconds;
    // Searches afresh each round, as a callback may add or cancel timers; on a tie the first in
    // the list wins. With a repeating 20 s timer added at 0, advance(50) fires it at 20 and 40,
    // leaves it due at 60 and ends at 50.
    for (;;) {
        auto due = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->due <= end && (due == timers.end() || it->due < due->due)) due = it;
        if (due == timers.end()) break;
        time = due->due;
        // Taken out of the vector before it is called, since a callback that adds or cancels
        // timers would invalidate the iterator.
        Timer t = std::move(*due);
        timers.erase(due);
        if (t.fn()) {
            t.due = time + t.period;
            timers.push_back(std::move(t));
        }
    }
    time = end;
}

std::vector<GVariant*> mock_calls(bool system_bus, const std::string& name, const std::string& object,
                                  const std::string& method) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(system_bus ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr,
                                                     &error);
    if (!address) throw std::runtime_error(error->message);
    // Opens a connection of its own, because GLib's shared one stays tied to the bus it first
    // reached, which need not be the bus of the current test.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!conn) throw std::runtime_error(error->message);
    GVariant* reply = g_dbus_connection_call_sync(conn, name.c_str(), object.c_str(), "org.freedesktop.DBus.Mock",
                                                  "GetMethodCalls", g_variant_new("(s)", method.c_str()),
                                                  G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  &error);
    // Released before the reply is checked, so a failed call does not leak it.
    g_object_unref(conn);
    if (!reply) throw std::runtime_error(error->message);
    std::vector<GVariant*> out;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        GVariant* call = g_variant_get_child_value(list, i);
        // This child carries its own reference and so outlives call, list and reply, until
        // free_calls() drops it.
        out.push_back(g_variant_get_child_value(call, 1));  // av: the arguments
        g_variant_unref(call);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return out;
}

void free_calls(std::vector<GVariant*>& calls) {
    for (GVariant* v : calls) g_variant_unref(v);
    calls.clear();
}

void LogCapture::start() {
    ::testing::internal::CaptureStdout();
    running = true;
}

std::vector<std::string> LogCapture::lines() {
    running = false;
    return split_lines(::testing::internal::GetCapturedStdout());
}

void use_fake_audio_sink() {
    pellum::set_env("GST_PLUGIN_FEATURE_RANK",
                    "fakeaudiosink:MAX,pulsesink:NONE,alsasink:NONE,openalsink:NONE,oss4sink:NONE,osssink:NONE,"
                    "jackaudiosink:NONE,pipewiresink:NONE");
}

::testing::AssertionResult in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // One pass, where at counts the wanted lines found so far. Lines a, x, b satisfy a, b; for b,
    // a only b is found and a is reported missing. A line wanted twice must occur twice.
    size_t at = 0;
    for (const auto& line : lines)
        if (at < wanted.size() && line == wanted[at]) ++at;
    if (at == wanted.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const auto& l : lines) all += "  " + l + "\n";
    return ::testing::AssertionFailure() << "missing \"" << wanted[at] << "\" (in order) in:\n" << all;
}

}  // namespace pellum::pm::test
