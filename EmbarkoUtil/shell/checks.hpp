#pragma once
// The machine checks run before the hardware check of a first start. Both
// resolve doubt towards no warning, log to standard output and never throw.
#include <optional>
#include <string>
#include <string_view>

// False when forced by _OOBE_TESTING_SOFTWARE=1, when /dev/dri holds no
// graphics device, or when glxinfo names a software renderer.
bool check_hardware_acceleration();

// True when forced by _OOBE_TESTING_VM=1, when systemd-detect-virt names a
// hypervisor, or when a firmware identification file holds a hypervisor word.
bool check_running_in_vm();

// The renderer line ("opengl renderer string: ...", lower case) that
// glxinfo gave check_hardware_acceleration in this process; nullopt when the
// check did not run glxinfo or glxinfo named no renderer. Main thread only.
std::optional<std::string> glxinfo_renderer();

// True when a renderer text (a glxinfo line or GL_RENDERER, any case) names
// a software renderer: llvmpipe, softpipe, swrast, "Software Rasterizer"...
bool is_software_renderer(std::string_view renderer);
