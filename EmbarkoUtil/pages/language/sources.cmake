list(APPEND EMBARKO_SOURCES
  ${EMBARKO_AREA_DIR}/language_step.cpp
  ${EMBARKO_AREA_DIR}/locale_codes.cpp
  ${EMBARKO_AREA_DIR}/locale_data.cpp
  ${EMBARKO_AREA_DIR}/language_queries.cpp
  ${EMBARKO_AREA_DIR}/early_answers.cpp
  ${EMBARKO_AREA_DIR}/translation_status.cpp
  ${EMBARKO_AREA_DIR}/language_page.cpp
  ${EMBARKO_AREA_DIR}/locale_variant_page.cpp
  ${EMBARKO_AREA_DIR}/notice_pages.cpp
  ${EMBARKO_AREA_DIR}/language_choice.cpp
  ${EMBARKO_AREA_DIR}/profile_language.cpp
)
