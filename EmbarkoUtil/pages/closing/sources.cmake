list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/closing_step.cpp
)
