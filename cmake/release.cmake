# pavrel-VERSION.zip: the three natives, pavrel.jar, its sources and the Javadoc of the public class,
# README.md, and SHA256SUMS; every archive dated from the source date, so a commit gives the same bytes.
set(release_dir ${CMAKE_BINARY_DIR}/release)
set(java_sources ${CMAKE_SOURCE_DIR}/java)
get_target_property(classes_jar pavrel_classes JAR_FILE)

add_custom_command(OUTPUT ${release_dir}/pavrel-sources.jar
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${release_dir}/pavrel-sources.jar --date ${PAVREL_SOURCE_DATE}
        -C ${java_sources} com -C ${java_sources} module-info.java
    DEPENDS pavrel_classes ${classes_jar} ${java_sources}/module-info.java
    VERBATIM)

add_custom_command(OUTPUT ${release_dir}/pavrel-javadoc.jar
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${release_dir}/javadoc
    COMMAND ${Java_JAVADOC_EXECUTABLE} -quiet -Xdoclint:all -Werror -notimestamp -d ${release_dir}/javadoc
        --source-path ${java_sources} ${java_sources}/com/ulvarn/kethra/mc/impl/Pavrel.java
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${release_dir}/pavrel-javadoc.jar --date ${PAVREL_SOURCE_DATE}
        -C ${release_dir}/javadoc .
    DEPENDS pavrel_classes ${classes_jar}
    VERBATIM)

set(PAVREL_RELEASE_ARCHIVE ${CMAKE_BINARY_DIR}/pavrel-${PROJECT_VERSION}.zip)
set(release_members
    natives/windows-x86/Pavrel.dll=${PAVREL_NATIVES_DIR}/windows-x86/Pavrel.dll
    natives/windows-x86_64/Pavrel.dll=${PAVREL_NATIVES_DIR}/windows-x86_64/Pavrel.dll
    natives/linux-x86_64/libPavrel.so=${PAVREL_NATIVES_DIR}/linux-x86_64/libPavrel.so
    pavrel.jar=${PAVREL_JAR}
    pavrel-sources.jar=${release_dir}/pavrel-sources.jar
    pavrel-javadoc.jar=${release_dir}/pavrel-javadoc.jar
    README.md=${CMAKE_SOURCE_DIR}/README.md)
add_custom_command(OUTPUT ${PAVREL_RELEASE_ARCHIVE}
    COMMAND ${SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/release_archive.py
        ${PAVREL_RELEASE_ARCHIVE} ${PAVREL_SOURCE_DATE_EPOCH} ${release_members}
    DEPENDS pavrel ${PAVREL_JAR} ${release_dir}/pavrel-sources.jar ${release_dir}/pavrel-javadoc.jar
        ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/release_archive.py
    COMMENT "Packing ${PAVREL_RELEASE_ARCHIVE}"
    VERBATIM)
add_custom_target(release ALL DEPENDS ${PAVREL_RELEASE_ARCHIVE})
