list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/closing_placeholder.cpp
)
