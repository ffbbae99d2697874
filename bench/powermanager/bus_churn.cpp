// Short-lived clients on the session bus, as a busy desktop has them (a
// notification sender, a gdbus call, a settings query): RATE a second, each
// one connecting, saying Hello and leaving, so the bus daemon announces its
// coming and its going with NameOwnerChanged.
//   bench-pm-bus-churn RATE
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gio/gio.h>

int main(int argc, char** argv) {
    const int rate = argc > 1 ? std::atoi(argv[1]) : 20;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (rate <= 0 || !address) return 2;
    const auto period = std::chrono::microseconds(1'000'000 / rate);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (c) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
}
