# Writes what the Qt face module (MODULE) takes from the recorder: the undefined symbols of
# the project's namespace, as a linker script that keeps them in the program (EXTERN, so
# their objects are linked although the program itself may not call them) and as the
# dynamic list the program exports (only these). Run with -DNM= -DMODULE= -DEXTERN= -DEXPORTS=.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list the symbols of ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line ${lines})
  if(line MATCHES "^(_Z(N|NK|TVN|TIN|TSN|Th[^_]*_N|Tv[^_]*_N)3zeb[^ @]*) ")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${MODULE} takes nothing from the program: not the face module?")
endif()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(JOIN names " " extern)
list(JOIN names ";\n  " exports)
file(WRITE ${EXTERN}.new "EXTERN(${extern})\n")
file(WRITE ${EXPORTS}.new "{\n  ${exports};\n};\n")
# Unchanged files keep their time: the program is linked again only when the list changed.
file(COPY_FILE ${EXTERN}.new ${EXTERN} ONLY_IF_DIFFERENT)
file(COPY_FILE ${EXPORTS}.new ${EXPORTS} ONLY_IF_DIFFERENT)
