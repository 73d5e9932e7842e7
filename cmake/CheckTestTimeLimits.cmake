# cmake -DBUILD_DIR=<build> -DLIMIT=<seconds> -P CheckTestTimeLimits.cmake
# Fails when a GoogleTest program of the build lists its tests under a shorter limit than the
# tests themselves get: the listing runs at test time, and a loaded machine must not fail it.
file(GLOB_RECURSE discoveries "${BUILD_DIR}/tests/*_include.cmake")
if(NOT discoveries)
    message(FATAL_ERROR "no test discovery found under ${BUILD_DIR}/tests")
endif()
foreach(discovery ${discoveries})
    file(READ "${discovery}" text)
    if(NOT text MATCHES "TEST_DISCOVERY_TIMEOUT \\[==\\[([0-9.]+)\\]==\\]")
        message(FATAL_ERROR "${discovery}: no discovery time-out found")
    endif()
    if(CMAKE_MATCH_1 LESS LIMIT)
        message(FATAL_ERROR "${discovery}: tests are listed with a time-out of ${CMAKE_MATCH_1} s, "
                            "less than the ${LIMIT} s each test gets")
    endif()
endforeach()
