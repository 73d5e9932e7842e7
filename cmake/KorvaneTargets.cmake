# korvane_sources(<var> [subfolders...])
# Every .cpp in the current source folder and in the subfolders named.
function(korvane_sources var)
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(subfolder ${ARGN})
        list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${subfolder}/*.cpp)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    set(${var} ${sources} PARENT_SCOPE)
endfunction()

# korvane_library(<folder> [SUBFOLDERS dirs...] [PUBLIC deps...] [PRIVATE deps...])
# One library per folder of code/, named korvane_<folder>, holding every .cpp in the folder and
# in the SUBFOLDERS named (a subfolder groups files of the same layer; it is no layer of its own).
function(korvane_library folder)
    cmake_parse_arguments(ARG "" "" "SUBFOLDERS;PUBLIC;PRIVATE" ${ARGN})
    korvane_sources(sources ${ARG_SUBFOLDERS})
    add_library(korvane_${folder} STATIC ${sources})
    target_include_directories(korvane_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/code
                                                        ${PROJECT_SOURCE_DIR}/code/include)
    target_link_libraries(korvane_${folder} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    if(KORVANE_SANITIZE_THREAD)
        # In the ThreadSanitizer build only the labelled test programs pull libraries in.
        set_target_properties(korvane_${folder} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()

# Every step of a test run, listing a program's tests included, gets this long: only a hang may
# reach it, never a loaded machine (listing the tests of a sanitizer build under a load of 50 on
# eight cores outlasted GoogleTest's default of 5 s).
set(KORVANE_TEST_TIME_LIMIT 600)

# korvane_tests(<folder> deps... [SUBFOLDERS dirs...])
# One GoogleTest executable per library, korvane_<folder>_tests, from every .cpp in tests/<folder>
# and in the SUBFOLDERS named, which include the folder's shared test headers as their own.
# The ThreadSanitizer build registers only the tests that korvane_thread_tests names, and builds
# only the executables that hold some.
function(korvane_tests folder)
    cmake_parse_arguments(ARG "" "" "SUBFOLDERS" ${ARGN})
    korvane_sources(sources ${ARG_SUBFOLDERS})
    add_executable(korvane_${folder}_tests ${sources})
    target_link_libraries(korvane_${folder}_tests PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest
                                                          GTest::gmock GTest::gtest_main)
    if(ARG_SUBFOLDERS)
        target_include_directories(korvane_${folder}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    if(KORVANE_SANITIZE_THREAD)
        set_target_properties(korvane_${folder}_tests PROPERTIES EXCLUDE_FROM_ALL ON)
    else()
        gtest_discover_tests(korvane_${folder}_tests DISCOVERY_MODE PRE_TEST
                             DISCOVERY_TIMEOUT ${KORVANE_TEST_TIME_LIMIT}
                             PROPERTIES TIMEOUT ${KORVANE_TEST_TIME_LIMIT})
    endif()
endfunction()

# korvane_thread_tests(<folder> <pattern>...)
# Labels the tests of korvane_<folder>_tests that start threads "threads", for the
# ThreadSanitizer run (ctest -L threads). Patterns are GoogleTest filters: "Suite.*", "Suite.Case".
# May be called more than once per folder; other builds run these tests with the rest.
function(korvane_thread_tests folder)
    list(JOIN ARGN ":" filter)
    if(KORVANE_SANITIZE_THREAD)
        set_target_properties(korvane_${folder}_tests PROPERTIES EXCLUDE_FROM_ALL OFF)
        gtest_discover_tests(korvane_${folder}_tests DISCOVERY_MODE PRE_TEST TEST_FILTER ${filter}
                             DISCOVERY_TIMEOUT ${KORVANE_TEST_TIME_LIMIT}
                             PROPERTIES TIMEOUT ${KORVANE_TEST_TIME_LIMIT} LABELS threads)
    endif()
endfunction()

# korvane_unprivileged_tests(<folder> <pattern>...)
# Tests of failures that root never meets (root may remove or list any folder), which skip
# themselves as root. Run as root, CTest runs them once more as user nobody, on a copy of the test
# program; run as another user, the ordinary run covers them and this entry reports a skip.
function(korvane_unprivileged_tests folder)
    list(JOIN ARGN ":" filter)
    if(NOT KORVANE_SANITIZE_THREAD)
        add_test(NAME korvane_${folder}_unprivileged
                 COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-unprivileged.sh
                         $<TARGET_FILE:korvane_${folder}_tests> --gtest_filter=${filter})
        # A filter that matches nothing, or a test that still skips, must not pass unseen.
        set_tests_properties(korvane_${folder}_unprivileged PROPERTIES
            TIMEOUT ${KORVANE_TEST_TIME_LIMIT} SKIP_RETURN_CODE 77
            FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\];Running 0 tests")
    endif()
endfunction()
