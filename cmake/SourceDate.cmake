# VELMIRA_SOURCE_DATE_EPOCH: the date of the sources, in seconds since 1970 (UTC), for the time
# stamps that a build writes (the PE header, the release zip's entries): SOURCE_DATE_EPOCH as
# configured, else the date of the newest entry in debian/changelog, which is the release's date.
# The same sources give the same stamps, wherever and whenever they are built.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VELMIRA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  file(STRINGS "${PROJECT_SOURCE_DIR}/debian/changelog" _trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" _date "${_trailer}")
  execute_process(COMMAND date -u -d "${_date}" +%s OUTPUT_VARIABLE VELMIRA_SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT VELMIRA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No source date: SOURCE_DATE_EPOCH is '${VELMIRA_SOURCE_DATE_EPOCH}'")
endif()
