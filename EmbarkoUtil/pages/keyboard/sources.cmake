list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/keyboard_step.cpp
  ${EMBARKO_AREA_DIR}/keyboard_catalogue.cpp
  ${EMBARKO_AREA_DIR}/keyboard_names.cpp
  ${EMBARKO_AREA_DIR}/keyboard_next.cpp
  ${EMBARKO_AREA_DIR}/keyboard_page.cpp
  ${EMBARKO_AREA_DIR}/keyboard_row.cpp
  ${EMBARKO_AREA_DIR}/keyboard_settings.cpp
)
