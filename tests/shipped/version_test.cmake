# The version is the project's, as CMakeLists.txt sets it, everywhere it is
# shown: the Debian changelog's latest entry, NEWS (whose versions the
# changelog follows, one entry each, in the same order), the manual pages'
# headers, the OpenPegasus module's Version and the tools' --version.
# Run by CTest as: cmake -DVERSION=... -DSOURCE_DIR=... -DPROGRAMS=a;b -P version_test.cmake

cmake_minimum_required(VERSION 3.25)
set(failures "")

# The versions of the lines of `file` that match `line`, each the first
# group of `version` in its line, in the file's order (newest first).
function(versions_of out file line version)
  file(STRINGS "${file}" lines REGEX "${line}")
  set(versions "")
  foreach(l IN LISTS lines)
    string(REGEX REPLACE "${version}" "\\1" v "${l}")
    list(APPEND versions "${v}")
  endforeach()
  set(${out} "${versions}" PARENT_SCOPE)
endfunction()

# The changelog's entries, "jobqueue-provider (V) ...", and NEWS's headings, "V (date)".
versions_of(changelog_versions "${SOURCE_DIR}/debian/changelog" "^[a-z0-9.+-]+ \\(" "^[^ ]+ \\(([^)]+)\\).*")
versions_of(news_versions "${SOURCE_DIR}/NEWS" "^[0-9]+\\.[0-9]+\\.[0-9]+ \\(" "^([^ ]+) .*")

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
