# The release this tree builds: its date, read from the CHANGELOG.md entry of
# PROJECT_VERSION, which must exist (a version without one is a release
# nobody described). Everything dated by the build (the man page, the Debian
# changelog) takes this date, not the build's, so that two builds of one
# release make the same files.
#
#   QUON_RELEASE_DATE   2026-12-23
#   QUON_RELEASE_EPOCH  seconds from 1970-01-01 to that day, 00:00 UTC
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md quon_release_heading
  REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+$")
if(NOT quon_release_heading)
  message(FATAL_ERROR
    "CHANGELOG.md has no entry \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()
string(REGEX MATCH "[0-9]+-[0-9]+-[0-9]+$" QUON_RELEASE_DATE
  "${quon_release_heading}")

execute_process(COMMAND date -u -d ${QUON_RELEASE_DATE} +%s
  OUTPUT_VARIABLE QUON_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
