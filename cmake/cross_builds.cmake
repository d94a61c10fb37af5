# The natives for other platforms, each cross-compiled with cmake/PLATFORM.cmake in a build tree of its own below
# this one, PAVREL_PLATFORM_DIR.
include(ExternalProject)

foreach(platform IN ITEMS windows-x86 windows-x86_64 linux-aarch64)
    set(cross_build_dir ${CMAKE_BINARY_DIR}/${platform})
    if(platform MATCHES "^windows-")
        set(library Pavrel.dll)
    else()
        set(library libPavrel.so)
    endif()
    ExternalProject_Add(pavrel-${platform}
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${cross_build_dir}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/${platform}.cmake
            -DCMAKE_BUILD_TYPE=Release
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${cross_build_dir}/${library})
    set(PAVREL_${platform}_DIR ${cross_build_dir})
endforeach()
