// Runs one machine check of the wizard and prints its answer after its log
// lines: `shell_check_probe accel|vm|renderer` (renderer: the graphics check,
// then the glxinfo renderer line it kept, or "none"). The checks tests run it inside a
// private mount namespace with fixture /dev/dri and /sys/class/dmi/id.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "shell/checks.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // The wizard runs in the user's locale; so does the probe when asked.
    if (const char* loc = std::getenv("PROBE_LOCALE")) {
        if (!std::setlocale(LC_ALL, loc)) {
            std::cerr << "locale not available: " << loc << "\n";
            return 3;
        }
    }
    bool answer;
    if (std::strcmp(argv[1], "accel") == 0) answer = check_hardware_acceleration();
    else if (std::strcmp(argv[1], "vm") == 0) answer = check_running_in_vm();
    else if (std::strcmp(argv[1], "renderer") == 0) answer = check_hardware_acceleration();
    else return 2;
    std::cout << "RESULT " << (answer ? "true" : "false") << std::endl;
    if (std::strcmp(argv[1], "renderer") == 0) std::cout << "RENDERER " << glxinfo_renderer().value_or("none") << std::endl;
    return 0;
}
