# korvane_library(<folder> [PUBLIC deps...] [PRIVATE deps...])
# One library per folder of code/, named korvane_<folder>, holding every .cpp in the folder.
function(korvane_library folder)
    cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(korvane_${folder} STATIC ${sources})
    target_include_directories(korvane_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/code
                                                        ${PROJECT_SOURCE_DIR}/code/include)
    target_link_libraries(korvane_${folder} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# korvane_tests(<folder> deps...)
# One GoogleTest executable per library, korvane_<folder>_tests, from every .cpp in tests/<folder>.
function(korvane_tests folder)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(korvane_${folder}_tests ${sources})
    target_link_libraries(korvane_${folder}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock
                                                          GTest::gtest_main)
    target_compile_definitions(korvane_${folder}_tests PRIVATE
        KORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    gtest_discover_tests(korvane_${folder}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 600)
endfunction()
