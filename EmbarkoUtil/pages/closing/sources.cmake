list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/closing_step.cpp
  ${EMBARKO_AREA_DIR}/privacy_page.cpp
  ${EMBARKO_AREA_DIR}/live_session.cpp
  ${EMBARKO_AREA_DIR}/live_env_page.cpp
  ${EMBARKO_AREA_DIR}/installer_page.cpp
  ${EMBARKO_AREA_DIR}/orbisk_pages.cpp
  ${EMBARKO_AREA_DIR}/orbisk_login.cpp
  ${EMBARKO_AREA_DIR}/final_pages.cpp
  ${EMBARKO_AREA_DIR}/page_parts.cpp
)
