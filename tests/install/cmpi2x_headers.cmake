# cmpi2x_write_headers(<bundled header dir> <output dir>)
# Writes a CMPI 2.x-style header set for the build tests: the bundled headers
# changed only where a 2.x broker's header set differs in what this build
# sees (logMessage's severity and trace's level as enums, more return codes,
# an eight-byte thread key on LP64) and without the bundled layout checks,
# which a broker's headers do not carry. Made from the bundled headers, so
# the two never drift apart in anything else.

# Replaces `from` by `to` in the variable named `text`; `from` must be there.
function(_cmpi2x_replace text from to)
  string(FIND "${${text}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "cmpi2x: the bundled headers no longer hold:\n${from}")
  endif()
  string(REPLACE "${from}" "${to}" replaced "${${text}}")
  set(${text} "${replaced}" PARENT_SCOPE)
endfunction()

function(cmpi2x_write_headers bundled out)
  file(MAKE_DIRECTORY "${out}")
  set(note "/* Build-test fixture made from the bundled header by cmpi2x_headers.cmake:\n * a CMPI 2.x-style broker header, not a broker's file. */\n")

  file(READ "${bundled}/cmpidt.h" dt)
  _cmpi2x_replace(dt "typedef unsigned int CMPI_THREAD_KEY_TYPE;"
                     "typedef unsigned long int CMPI_THREAD_KEY_TYPE;")
  _cmpi2x_replace(dt "    CMPI_RC_ERR_METHOD_NOT_FOUND = 17,\n"
                     "    CMPI_RC_ERR_METHOD_NOT_FOUND = 17,\n    CMPI_RC_NO_MORE_ELEMENTS = 18,\n    CMPI_RC_ERR_SERVER_LIMITS_EXCEEDED = 27,\n    CMPI_RC_ERR_QUERY_FEATURE_NOT_SUPPORTED = 29,\n")
  _cmpi2x_replace(dt "    CMPI_RC_ERR_INVALID_DATA_TYPE = 61,\n"
                     "    CMPI_RC_ERR_INVALID_DATA_TYPE = 61,\n    CMPI_RC_ERR_NOT_IN_CODEPAGE = 62,\n")
  _cmpi2x_replace(dt "} CMPIrc;\n"
                     "} CMPIrc;\n\n/* Severities of logMessage and levels of trace. */\ntypedef enum _CMPISeverity {\n    CMPI_SEV_ERROR = 1,\n    CMPI_SEV_INFO = 2,\n    CMPI_SEV_WARNING = 3,\n    CMPI_DEV_DEBUG = 4\n} CMPISeverity;\n\ntypedef enum _CMPILevel { CMPI_LEV_INFO = 1, CMPI_LEV_WARNING = 2, CMPI_LEV_VERBOSE = 3 } CMPILevel;\n")
  file(WRITE "${out}/cmpidt.h" "${note}${dt}")

  file(READ "${bundled}/cmpift.h" ft)
  _cmpi2x_replace(ft "(*logMessage)(const CMPIBroker *mb, int severity,"
                     "(*logMessage)(const CMPIBroker *mb, CMPISeverity severity,")
  _cmpi2x_replace(ft "(*trace)(const CMPIBroker *mb, int level,"
                     "(*trace)(const CMPIBroker *mb, CMPILevel level,")
  _cmpi2x_replace(ft "#include \"cmpi_layout.h\"\n" "")
  file(WRITE "${out}/cmpift.h" "${note}${ft}")

  file(READ "${bundled}/cmpimacs.h" macs)
  file(WRITE "${out}/cmpimacs.h" "${note}${macs}")
endfunction()
