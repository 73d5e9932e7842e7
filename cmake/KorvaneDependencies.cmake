# Every outside library the project links, found once, as imported targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS program_options iostreams date_time)

find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h)
find_library(FREEIMAGE_LIBRARY freeimage)
if(FREEIMAGE_INCLUDE_DIR AND FREEIMAGE_LIBRARY)
    add_library(Korvane::FreeImage UNKNOWN IMPORTED)
    set_target_properties(Korvane::FreeImage PROPERTIES
        IMPORTED_LOCATION ${FREEIMAGE_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${FREEIMAGE_INCLUDE_DIR})
else()
    message(FATAL_ERROR "FreeImage not found: run scripts/install-deps.sh")
endif()

pkg_check_modules(EXEMPI REQUIRED IMPORTED_TARGET exempi-2.0)
find_package(CURL REQUIRED)
# SHA-256 for texture cache file names.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

if(KORVANE_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
# The scene's ray queries run on Embree 3.
find_package(embree 3 REQUIRED)
if(KORVANE_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
