# pellum_add_gtest(NAME SOURCES... [LIBS ...] [LABELS ...] [GUI] [SYSTEM_BUS] [NETNS] [OWN_MAIN] [TIMEOUT s])
# Builds one GoogleTest program and registers its tests with CTest. GUI tests
# run under their own Xvfb server (xvfb-run -a picks a free display);
# SYSTEM_BUS tests get a private system bus (label "dbus" unless GUI), and
# NETNS tests a private network namespace holding only loopback.
set(PELLUM_TEST_ENV
  "PELLUM_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "PELLUM_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "PELLUM_STUBS_DIR=${CMAKE_SOURCE_DIR}/tests/stubs"
  "PELLUM_HARNESS_DIR=${CMAKE_SOURCE_DIR}/tests/harness"
  "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=1:verify_asan_link_order=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  # A thread-sanitizer build: the first race ends the process, so its test
  # fails. GLib, GIO and GStreamer are not instrumented and hand memory
  # between their own threads under futex locks the sanitizer cannot see, so
  # what they do is not tracked; our code, and what it calls them with, is.
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
  "GSETTINGS_BACKEND=memory"
  "NO_AT_BRIDGE=1"
  "GST_REGISTRY_FORK=no"
  # The stand-in icons of platform/icons, for the icon names Debian's themes lack.
  "XDG_DATA_DIRS=${CMAKE_BINARY_DIR}/platform/share:/usr/local/share:/usr/share")

function(pellum_add_gtest name)
  cmake_parse_arguments(T "GUI;OWN_MAIN;SYSTEM_BUS;NETNS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pellum-test-harness GTest::gtest GTest::gmock ${T_LIBS})
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Lists do not survive the way through gtest_discover_tests' PROPERTIES,
  # so each program gets one label ("gui" wins) and its environment comes
  # from the launcher CTest puts in front of every test command.
  list(GET T_LABELS 0 _label)
  set(_launcher /usr/bin/env ${PELLUM_TEST_ENV})
  # The namespace comes first: the buses and the X server inside it are
  # then reachable from the test, whatever kind of socket they use.
  if(T_NETNS)
    list(APPEND _launcher ${CMAKE_SOURCE_DIR}/tests/harness/with-netns)
  endif()
  if(T_SYSTEM_BUS)
    set(_label dbus)
  endif()
  if(T_GUI)
    set(_label gui)
    list(APPEND _launcher ${CMAKE_SOURCE_DIR}/tests/harness/with-xvfb)
  endif()
  if(T_SYSTEM_BUS)
    list(APPEND _launcher ${CMAKE_SOURCE_DIR}/tests/harness/with-system-bus)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${_launcher}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${_label} TIMEOUT ${T_TIMEOUT}
    TEST_PREFIX "${name}.")
endfunction()

# pellum_add_script_test(NAME COMMAND... [LABELS ...] [TIMEOUT s])
function(pellum_add_script_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_labels ${T_LABELS})
  set(_cmd ${T_COMMAND})
  if(T_GUI)
    list(APPEND _labels gui)
    list(PREPEND _cmd ${CMAKE_SOURCE_DIR}/tests/harness/with-xvfb)
  endif()
  add_test(NAME ${name} COMMAND ${_cmd})
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${PELLUM_TEST_ENV}")
endfunction()
