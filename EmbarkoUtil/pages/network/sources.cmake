list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/network_step.cpp
  ${EMBARKO_AREA_DIR}/network_manager_link.cpp
)
