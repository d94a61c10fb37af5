# The Windows DLLs, cross-compiled in their own build trees below this one.
include(ExternalProject)

foreach(windows_arch IN ITEMS x86 x86_64)
    set(windows_build_dir ${CMAKE_BINARY_DIR}/windows-${windows_arch})
    ExternalProject_Add(pavrel-windows-${windows_arch}
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${windows_build_dir}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/windows-${windows_arch}.cmake
            -DCMAKE_BUILD_TYPE=Release
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${windows_build_dir}/Pavrel.dll)
    set(PAVREL_WINDOWS_${windows_arch}_DIR ${windows_build_dir})
endforeach()
