# cmake -DPROGRAM=<examples-check> -DFOLDER=<catalogue> -DEXPECTED=<file> -P examples_check_test.cmake
# Runs the tool on a catalogue and compares its exit code and output with the
# expected file ("exit N", then "--- stdout" and "--- stderr" sections).
execute_process(COMMAND "${PROGRAM}" "${FOLDER}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(actual "exit ${code}\n--- stdout\n${out}--- stderr\n${err}")
file(READ "${EXPECTED}" expected)
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "examples-check ${FOLDER} printed:\n${actual}\nexpected:\n${expected}")
endif()
