# Helpers that keep every module's CMakeLists.txt a few lines long.
#
# arborix_module(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [ALONE <files>...])
#   Builds the static library arborix_<name> from every .cpp in the calling folder
#   (not its subfolders: a subfolder with its own CMakeLists.txt is a module of its own),
#   in core/ and desktop/ a few files to a unit (ARBORIX_MODULE_BATCH_SIZE) except
#   the ALONE files.
#   Headers are included from the repository root: #include "core/utils/utf8.hpp".
#   DEPS are what the module's public headers need (passed on to whoever links
#   the module); PRIVATE_DEPS are needed by its .cpp files only.
#
# arborix_tests(<name> [DEPS <targets>...] [LABELS <labels>...] [ALONE <files>...]
#               [PATHS <name> <value>...])
#   Builds the GoogleTest program test_<name> from every .cpp in the calling folder,
#   compiled a few files to a unit (ARBORIX_TEST_BATCH_SIZE) except the ALONE files,
#   and registers each test case with ctest, with the given ctest LABELS (a
#   program without concurrency cases only). PATHS define, for this program only,
#   the constants of tests/support/program_paths.hpp that name other programs or
#   folders of the build (values may be generator expressions: $<TARGET_FILE:...>). Test cases whose suite or name holds
#   "Concurrency" get the ctest label `concurrency`; the program is then also part
#   of the target arborix_concurrency_tests, which the ThreadSanitizer build
#   (ARBORIX_TSAN) builds and runs alone (`ctest -L concurrency`).
#
# arborix_bench(<name> [DEPS <targets>...])
#   Builds one Google Benchmark program bench_<name> per .cpp in the calling folder.

function(arborix_module name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;ALONE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "/.*" "" top "${folder}")
    set(batched "")
    if(top STREQUAL "core" OR top STREQUAL "desktop")
        arborix_batches(arborix_${name} "Files" sources "${sources}" "${ARG_ALONE}" ${ARBORIX_MODULE_BATCH_SIZE})
    endif()
    add_library(arborix_${name} STATIC ${sources})
    target_include_directories(arborix_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(arborix_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    set_property(TARGET arborix_${name} PROPERTY ARBORIX_BATCHED_SOURCES ${batched})
    cmake_language(EVAL CODE "cmake_language(DEFER CALL arborix_check_batches arborix_${name})")
    # The modules by their place: the executable holds every module of core/ and
    # service/ whole (cli/), the desktop module every module of desktop/.
    set_property(GLOBAL APPEND PROPERTY ARBORIX_MODULES_OF_${top} arborix_${name})
endfunction()

# Test files are compiled in batches: one generated source includes several test
# files of a program, so GoogleTest's and the project's headers, which take most
# of a test file's compile time, are parsed once per batch instead of once per
# file. A batch includes its files by their paths from the repository root (an
# include folder), so its text is the same in every checkout and the compiler
# cache serves it to a fresh clone (CMake's UNITY_BUILD writes absolute paths).
# Editing a test file recompiles its batch only, which keeps batches small.
set(ARBORIX_TEST_BATCH_SIZE 8 CACHE STRING "Most test files compiled as one unit (1: each file alone)")

# The modules of core/ and desktop/ are compiled in batches too: their files
# read the same large headers (the model, the engine, GTK and WebKit), and
# parsing those took more than half of the release build's processor time.
# service/ stays one file to a unit, so that editing a service file, the common
# case, recompiles that file alone. Every build batches alike, so that the
# builds of `make test` compile exactly the units that `make run` compiles.
# The files of a module share one anonymous namespace in a batch, so two files
# may not define a helper of the same name (the build says so at once).
set(ARBORIX_MODULE_BATCH_SIZE 4 CACHE STRING
    "Most files of a core/ or desktop/ module compiled as one unit (1: each file alone)")

# Sets <out> to the sources of <target>: the batches of <sources> (files in
# <alone> excepted) of at most <size> files, and `batched` to the files inside a
# batch. <kind> names the files in the batch's first line (a comment).
function(arborix_batches target kind out sources alone size)
    set(candidates "")
    set(kept "")
    foreach(source IN LISTS sources)
        get_filename_component(file "${source}" NAME)
        if(file IN_LIST alone)
            list(APPEND kept "${source}")
        else()
            list(APPEND candidates "${source}")
        endif()
    endforeach()
    list(LENGTH candidates count)
    set(batched "")
    if(size GREATER 1 AND count GREATER 1)
        # As few batches as the size allows, filled evenly.
        math(EXPR batches "(${count} + ${size} - 1) / ${size}")
    else()
        set(batches ${count})
    endif()
    set(start 0)
    set(index 0)
    while(index LESS batches)
        math(EXPR end "${count} * (${index} + 1) / ${batches}")
        math(EXPR length "${end} - ${start}")
        list(SUBLIST candidates ${start} ${length} members)
        if(length EQUAL 1)
            list(APPEND kept ${members})
        else()
            set(content "// ${kind} of ${target} compiled as one unit (cmake/Arborix.cmake).\n")
            foreach(member IN LISTS members)
                file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${member}")
                string(APPEND content "#include \"${relative}\"\n")
            endforeach()
            set(batch "${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${index}.cpp")
            file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
            list(APPEND kept "${batch}")
            list(APPEND batched ${members})
        endif()
        set(start ${end})
        math(EXPR index "${index} + 1")
    endwhile()
    set(${out} ${kept} PARENT_SCOPE)
    set(batched ${batched} PARENT_SCOPE)
endfunction()

# A file inside a batch is not compiled on its own, so settings given to it alone
# would be dropped without a word; such a file belongs in arborix_tests' ALONE.
# Runs at the end of the test folder's CMakeLists.txt, after its settings.
function(arborix_check_batches target)
    get_target_property(batched ${target} ARBORIX_BATCHED_SOURCES)
    foreach(source IN LISTS batched)
        foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
            get_source_file_property(value "${source}" ${property})
            if(value)
                message(FATAL_ERROR "${source} has its own ${property}: list it in ALONE of arborix_tests")
            endif()
        endforeach()
    endforeach()
endfunction()

function(arborix_tests name)
    cmake_parse_arguments(ARG "" "" "DEPS;LABELS;ALONE;PATHS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    # Programs with concurrency test cases, found in the sources (each configure
    # run looks again, and the ThreadSanitizer build is configured on every run).
    set(has_concurrency FALSE)
    set(concurrency_sources "")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" hits REGEX "TEST(_F|_P)?\\([^)]*Concurrency")
        file(STRINGS "${source}" cases REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?\\(")
        if(hits)
            set(has_concurrency TRUE)
        endif()
        # A file without test cases (shared set-up) goes with the concurrency cases.
        if(hits OR NOT cases)
            list(APPEND concurrency_sources "${source}")
        endif()
    endforeach()
    # The ThreadSanitizer build runs the concurrency cases alone, so its programs
    # are compiled from the files that hold them: the other cases' files are
    # compiled once, in the sanitizer build (the shared set-up of a folder's
    # tests lives in headers).
    if(ARBORIX_TSAN AND has_concurrency)
        set(sources ${concurrency_sources})
    endif()
    # The ThreadSanitizer build defines the other programs too (their lists may
    # refer to them) but neither builds nor registers them.
    if(ARBORIX_TSAN AND NOT has_concurrency)
        add_executable(test_${name} EXCLUDE_FROM_ALL ${sources})
        target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
        return()
    endif()
    arborix_batches(test_${name} "Test files" sources "${sources}" "${ARG_ALONE}" ${ARBORIX_TEST_BATCH_SIZE})
    add_executable(test_${name} ${sources})
    target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    set_property(TARGET test_${name} PROPERTY ARBORIX_BATCHED_SOURCES ${batched})
    # (A deferred call's arguments are read when it runs, outside this function.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL arborix_check_batches test_${name})")
    # The sanitizer builds compile the libraries with some optimisation (-O1, the
    # ThreadSanitizer build -Og), which keeps the numerical code quick; the test
    # sources themselves run little code and compile in half the time without
    # optimisation.
    if(ARBORIX_SANITIZE OR ARBORIX_TSAN)
        target_compile_options(test_${name} PRIVATE -O0)
    endif()
    # The absolute paths live in one generated file per program, not on every
    # compiler command line, so the other objects stay the same in every checkout
    # and the compiler cache serves them to a fresh clone. Written at generation
    # time, and only when changed, so PATHS may name targets' files.
    set(paths_source "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_paths.cpp")
    set(paths_content "#include \"tests/support/test_paths.hpp\"\n\
namespace arborix::test_paths {\n\
const char* const source_dir = \"${PROJECT_SOURCE_DIR}\";\n\
const char* const data_dir = \"${CMAKE_CURRENT_SOURCE_DIR}/data\";\n")
    list(LENGTH ARG_PATHS path_words)
    math(EXPR odd "${path_words} % 2")
    if(odd)
        message(FATAL_ERROR "PATHS of test_${name} takes pairs of a name and a value")
    endif()
    if(ARG_PATHS)
        # The declarations give the constants below external linkage.
        string(PREPEND paths_content "#include \"tests/support/program_paths.hpp\"\n")
    endif()
    while(ARG_PATHS)
        list(POP_FRONT ARG_PATHS path_name path_value)
        string(APPEND paths_content "const char* const ${path_name} = \"${path_value}\";\n")
    endwhile()
    string(APPEND paths_content "}  // namespace arborix::test_paths\n")
    file(GENERATE OUTPUT "${paths_source}" CONTENT "${paths_content}")
    target_sources(test_${name} PRIVATE "${paths_source}")
    target_compile_options(test_${name} PRIVATE -include "${PROJECT_SOURCE_DIR}/tests/support/test_paths.hpp")
    # Listing the tests loads the whole program; under a sanitizer on a loaded
    # machine that takes far longer than CMake's default 5 s, and a timed-out
    # listing fails the whole test run.
    if(has_concurrency)
        gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_FILTER "*Concurrency*"
            WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" PROPERTIES LABELS concurrency)
        add_dependencies(arborix_concurrency_tests test_${name})
        if(NOT ARBORIX_TSAN)
            gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_FILTER "-*Concurrency*"
                WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        endif()
    else()
        if(ARG_LABELS)
            gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" PROPERTIES LABELS "${ARG_LABELS}")
        else()
            gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        endif()
    endif()
endfunction()

# A flow of the real `arborix` executable driven from node (ctest label
# `desktop`, run by `make test` in the build without sanitizers under a virtual
# display with a window manager). Flows move the focus between windows, so no two run
# at once (RESOURCE_LOCK); side by side, each on a display of its own, a quit lost its
# last page call's answer now and then on a loaded machine. COST: the flow's seconds
# in a loaded run of the display tests.
# PARTS: the flow runs as that many ctest tests, <name>_<k>, each a share of its file
# (tests/support/parts.mjs), its COST each. Their limit is generous: a loaded machine
# may take several times as long.
function(arborix_desktop_flow name script)
    cmake_parse_arguments(ARG "" "COST;PARTS" "" ${ARGN})
    add_dependencies(arborix_desktop_tests arborix)
    find_program(NODE_PROGRAM node)
    if(NOT NODE_PROGRAM)
        return()
    endif()
    if(NOT ARG_COST)
        set(ARG_COST 60)
    endif()
    set(environment "ARBORIX_BINARY=$<TARGET_FILE:arborix>;ARBORIX_DESKTOP_MODULE=$<TARGET_FILE:arborix_desktop>")
    set(tests ${name})
    if(ARG_PARTS)
        set(tests "")
        foreach(part RANGE 1 ${ARG_PARTS})
            list(APPEND tests ${name}_${part})
        endforeach()
    endif()
    set(part 0)
    foreach(test IN LISTS tests)
        math(EXPR part "${part} + 1")
        add_test(NAME ${test}
                 COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1
                         "${CMAKE_CURRENT_SOURCE_DIR}/${script}")
        set(test_environment "${environment}")
        if(ARG_PARTS)
            list(APPEND test_environment "ARBORIX_TEST_PART=${part}/${ARG_PARTS}")
        endif()
        set_tests_properties(${test} PROPERTIES
            LABELS desktop
            RESOURCE_LOCK desktop_focus
            TIMEOUT 900
            COST ${ARG_COST}
            ENVIRONMENT "${test_environment}")
    endforeach()
endfunction()

function(arborix_bench name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    foreach(source IN LISTS sources)
        get_filename_component(stem "${source}" NAME_WE)
        set(target bench_${name}_${stem})
        add_executable(${target} "${source}")
        target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/benchmarks")
    endforeach()
endfunction()

# Checks that a test needing a tool of the machine (rustc, a Vulkan device)
# fails under CI=true when the tool is missing, instead of being skipped: the
# program `test_<program>` runs that one test with CI=true and ENV (settings
# that hide the tool), and passes only when the test says the tool is required.
function(arborix_tool_required_on_ci program test)
    cmake_parse_arguments(ARG "" "" "ENV" ${ARGN})
    if(ARBORIX_TSAN)
        return()
    endif()
    add_test(NAME "${test}.RequiredOnCi"
        COMMAND ${CMAKE_COMMAND} -E env CI=true ${ARG_ENV} $<TARGET_FILE:test_${program}> --gtest_filter=${test})
    set_tests_properties("${test}.RequiredOnCi" PROPERTIES PASS_REGULAR_EXPRESSION "required when CI=true")
endfunction()
