#pragma once
// A python3-dbusmock service for one test: a template (NetworkManager,
// logind, upower, ...) started on the private system bus of with-system-bus
// or on the session bus, ended when the object goes.
#include <string>
#include <vector>

namespace pellum::test {

class DbusMock {
public:
    // `bus_name` is the name the template owns; the call waits until it is
    // owned. `parameters` is the template's JSON parameter text, if any.
    DbusMock(const std::string& template_name, const std::string& bus_name, bool system_bus = true,
             const std::string& parameters = "");
    ~DbusMock();
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    // Calls `method` of the mock control interface org.freedesktop.DBus.Mock
    // on `object`, each argument in gdbus's text form; returns gdbus's answer.
    // Throws when the call fails.
    std::string mock_call(const std::string& object, const std::string& method, const std::vector<std::string>& args);
    // Calls any method (interface.method) on `object` of the service.
    std::string call(const std::string& object, const std::string& method, const std::vector<std::string>& args);

private:
    std::string bus_name_;
    bool system_;
    int pid_ = -1;
};

}  // namespace pellum::test
