# Runs a tool once and checks how it answers its command line:
#   -DPROGRAM=path -DARGS=a|b|c (| between arguments)
#   -DEXIT=code -DSTREAM=stdout|stderr -DFIRST=text that stream's first line starts with
#   [-DONE_LINE=1: that stream holds that line only, and the other stream nothing]
#   [-DMATCH=regex: that stream also holds a match of it]
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${arguments}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(shown "exit ${code}\n--- standard output:\n${out}--- standard error:\n${err}")

if(NOT code STREQUAL EXIT)
  message(FATAL_ERROR "expected exit ${EXIT}\n${shown}")
endif()
if(STREAM STREQUAL "stdout")
  set(stream "${out}")
  set(other "${err}")
else()
  set(stream "${err}")
  set(other "${out}")
endif()
string(REGEX MATCH "^[^\n]*" first "${stream}")
string(FIND "${first}" "${FIRST}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "expected the first line on ${STREAM} to start with \"${FIRST}\"\n${shown}")
endif()
if(ONE_LINE AND (NOT stream STREQUAL "${first}\n" OR NOT other STREQUAL ""))
  message(FATAL_ERROR "expected one line on ${STREAM} and nothing else\n${shown}")
endif()
if(DEFINED MATCH AND NOT stream MATCHES "${MATCH}")
  message(FATAL_ERROR "expected ${STREAM} to match \"${MATCH}\"\n${shown}")
endif()
