# The version is the project's, as CMakeLists.txt sets it, everywhere it is
# shown: the Debian changelog's latest entry, NEWS (whose versions the
# changelog follows, one entry each, in the same order), the manual pages'
# headers, the OpenPegasus module's Version and the tools' --version.
# Run by CTest as: cmake -DVERSION=... -DSOURCE_DIR=... -DPROGRAMS=a;b -P version_test.cmake

cmake_minimum_required(VERSION 3.25)
set(failures "")

# Versions of the changelog's entries, "jobqueue-provider (V) ...", newest first.
file(STRINGS "${SOURCE_DIR}/debian/changelog" entries REGEX "^[a-z0-9.+-]+ \\(")
set(changelog_versions "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[^ ]+ \\(([^)]+)\\).*" "\\1" v "${entry}")
  list(APPEND changelog_versions "${v}")
endforeach()
# Versions of NEWS's headings, "V (date)" underlined, newest first.
file(STRINGS "${SOURCE_DIR}/NEWS" headings REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+ \\(")
set(news_versions "")
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^([^ ]+) .*" "\\1" v "${heading}")
  list(APPEND news_versions "${v}")
endforeach()

list(GET changelog_versions 0 latest)
if(NOT latest STREQUAL VERSION)
  string(APPEND failures "debian/changelog's latest entry is ${latest}, the project's version ${VERSION}\n")
endif()
if(NOT news_versions STREQUAL changelog_versions)
  string(APPEND failures "NEWS has the versions ${news_versions}, debian/changelog ${changelog_versions}\n")
endif()

file(GLOB pages "${SOURCE_DIR}/tools/*.1")
if(NOT pages)
  string(APPEND failures "no manual page in tools/\n")
endif()
foreach(page IN LISTS pages)
  file(STRINGS "${page}" th REGEX "^\\.TH ")
  if(NOT th MATCHES "\"JobQueueProvider ${VERSION}\"")
    string(APPEND failures "${page}: the header '${th}' does not name JobQueueProvider ${VERSION}\n")
  endif()
endforeach()

# OpenPegasus shows the module's version (cimprovider -l -m ...).
file(READ "${SOURCE_DIR}/registration/JobQueue.pegasus.mof" mof)
if(NOT mof MATCHES "instance of PG_ProviderModule[ \t\r\n]*{[^}]*Version = \"${VERSION}\";")
  string(APPEND failures "registration/JobQueue.pegasus.mof: the provider module's Version is not ${VERSION}\n")
endif()

foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND "${program}" --version RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n" OR NOT err STREQUAL "")
    string(APPEND failures "${name} --version: exit ${rc}, printed '${out}' '${err}', not '${name} ${VERSION}'\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "version ${VERSION} in debian/changelog, NEWS, the manual pages and --version")
