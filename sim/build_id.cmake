# Writes OUT, a header defining DOSING_FIRMWARE_BUILD: the commit the sources
# in SRC are at ("-dirty" with changes not committed, "unknown" outside a git
# work tree) and EXTRA (compiler, build type). Run at every build; the file
# is rewritten only when the identity changes, so nothing rebuilds otherwise.
execute_process(COMMAND git -C ${SRC} describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR commit STREQUAL "")
  set(commit "unknown")
endif()
file(CONFIGURE OUTPUT ${OUT} CONTENT "#define DOSING_FIRMWARE_BUILD \"${commit} ${EXTRA}\"\n" @ONLY)
