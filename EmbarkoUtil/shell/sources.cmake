list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/labels.cpp
  ${EMBARKO_AREA_DIR}/globals.cpp
)
