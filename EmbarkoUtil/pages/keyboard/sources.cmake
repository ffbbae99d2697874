list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/keyboard_page.cpp
)
