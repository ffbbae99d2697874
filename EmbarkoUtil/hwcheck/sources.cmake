list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/log_values.cpp
  ${EMBARKO_AREA_DIR}/hardware_check.cpp
  ${EMBARKO_AREA_DIR}/mime_setup.cpp
  ${EMBARKO_AREA_DIR}/driver_command.cpp
  ${EMBARKO_AREA_DIR}/hw_test.cpp
  ${EMBARKO_AREA_DIR}/hw_test_result.cpp
  ${EMBARKO_AREA_DIR}/hw_test_install.cpp
)
