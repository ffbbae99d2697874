# The D-Bus client facility is chosen when the wizard is built: without it
# the wizard warns at start and runs without its Wi-Fi features.
option(PELLUM_DBUS "Build the wizard with its D-Bus client facility (Wi-Fi features)" ON)
if(PELLUM_DBUS)
  set_source_files_properties(${EMBARKO_AREA_DIR}/globals.cpp PROPERTIES COMPILE_DEFINITIONS PELLUM_DBUS=1)
endif()

list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/labels.cpp
  ${EMBARKO_AREA_DIR}/globals.cpp
  ${EMBARKO_AREA_DIR}/state_file.cpp
  ${EMBARKO_AREA_DIR}/checks.cpp
  ${EMBARKO_AREA_DIR}/gtk_util.cpp
  ${EMBARKO_AREA_DIR}/gst_startup.cpp
  ${EMBARKO_AREA_DIR}/gl_renderer.cpp
  ${EMBARKO_AREA_DIR}/embed_basic_video_player.cpp
  ${EMBARKO_AREA_DIR}/desktop_theme.cpp
  ${EMBARKO_AREA_DIR}/embarko_final.cpp
  ${EMBARKO_AREA_DIR}/embarko_utility.cpp
  ${EMBARKO_AREA_DIR}/warning_screens.cpp
  ${EMBARKO_AREA_DIR}/intro_sequence.cpp
  ${EMBARKO_AREA_DIR}/embedded_terminal.cpp
)
