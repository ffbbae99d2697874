#pragma once
// The machine checks run before the hardware check of a first start. Both
// resolve doubt towards no warning, log to standard output and never throw.

// False when forced by _OOBE_TESTING_SOFTWARE=1, when /dev/dri holds no
// graphics device, or when glxinfo names a software renderer.
bool check_hardware_acceleration();

// True when forced by _OOBE_TESTING_VM=1, when systemd-detect-virt names a
// hypervisor, or when a firmware identification file holds a hypervisor word.
bool check_running_in_vm();
