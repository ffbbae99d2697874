list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/oobe_pages.cpp
  ${EMBARKO_AREA_DIR}/framed_list.cpp
)
