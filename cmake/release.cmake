# pavrel-VERSION.zip: the four natives, pavrel.jar, its sources and the Javadoc of the public class, the
# user's guide as README.md, the licence, the same jars with their POM as a Maven repository under maven/, and
# SHA256SUMS; every archive dated from the source date, so a commit gives the same bytes.
set(release_dir ${CMAKE_BINARY_DIR}/release)
set(java_sources ${CMAKE_SOURCE_DIR}/java)
get_target_property(classes_jar pavrel_classes JAR_FILE)

add_custom_command(OUTPUT ${release_dir}/pavrel-sources.jar
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${release_dir}/pavrel-sources.jar --date ${PAVREL_SOURCE_DATE}
        -C ${java_sources} com -C ${java_sources} module-info.java
        -C ${PAVREL_GENERATED_SOURCES} com/ulvarn/kethra/mc/impl/BundledNatives.java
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

# The repository layout the Maven coordinates give.
string(REPLACE . / maven_group_folder ${maven_group})
set(maven_folder maven/${maven_group_folder}/${maven_artifact})
set(maven_files ${maven_folder}/${PROJECT_VERSION}/${maven_artifact}-${PROJECT_VERSION})
string(TIMESTAMP maven_last_updated "%Y%m%d%H%M%S" UTC)
configure_file(java/maven-metadata.xml.in ${release_dir}/maven-metadata.xml @ONLY)
configure_file(docs/user-guide.md.in ${release_dir}/README.md @ONLY)

# PAVREL_SIGNING_KEY names a secret key in the gpg keyring (by its fingerprint, say) that signs each file in maven/
# but the checksums, as Maven Central asks.
if(NOT "$ENV{PAVREL_SIGNING_KEY}" STREQUAL "")
    set(signing --signing-key $ENV{PAVREL_SIGNING_KEY})
    set(signed "maven/ signed with the gpg key PAVREL_SIGNING_KEY names")
else()
    set(signed "unsigned: set PAVREL_SIGNING_KEY to a gpg key to sign maven/")
endif()

set(PAVREL_RELEASE_ARCHIVE ${CMAKE_BINARY_DIR}/pavrel-${PROJECT_VERSION}.zip)
set(release_members
    natives/windows-x86/Pavrel.dll=${PAVREL_NATIVES_DIR}/windows-x86/Pavrel.dll
    natives/windows-x86_64/Pavrel.dll=${PAVREL_NATIVES_DIR}/windows-x86_64/Pavrel.dll
    natives/linux-x86_64/libPavrel.so=${PAVREL_NATIVES_DIR}/linux-x86_64/libPavrel.so
    natives/linux-aarch64/libPavrel.so=${PAVREL_NATIVES_DIR}/linux-aarch64/libPavrel.so
    pavrel.jar=${PAVREL_JAR}
    pavrel-sources.jar=${release_dir}/pavrel-sources.jar
    pavrel-javadoc.jar=${release_dir}/pavrel-javadoc.jar
    README.md=${release_dir}/README.md
    LICENSE=${CMAKE_SOURCE_DIR}/LICENSE
    ${maven_files}.pom=${PAVREL_POM}
    ${maven_files}.jar=${PAVREL_JAR}
    ${maven_files}-sources.jar=${release_dir}/pavrel-sources.jar
    ${maven_files}-javadoc.jar=${release_dir}/pavrel-javadoc.jar
    ${maven_folder}/maven-metadata.xml=${release_dir}/maven-metadata.xml)
add_custom_command(OUTPUT ${PAVREL_RELEASE_ARCHIVE}
    COMMAND ${SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/release_archive.py ${signing}
        ${PAVREL_RELEASE_ARCHIVE} ${PAVREL_SOURCE_DATE_EPOCH} ${release_members}
    DEPENDS pavrel ${PAVREL_JAR} ${release_dir}/pavrel-sources.jar ${release_dir}/pavrel-javadoc.jar
        ${release_dir}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${PAVREL_POM} ${release_dir}/maven-metadata.xml
        ${CMAKE_SOURCE_DIR}/cmake/release_archive.py
    COMMENT "Packing ${PAVREL_RELEASE_ARCHIVE}, ${signed}"
    USES_TERMINAL  # for gpg's agent, should it ask for the key's passphrase there
    VERBATIM)
# Says, at every build, where the archive is, its version, and whether it is signed: also when it was built before.
add_custom_target(release ALL
    COMMAND ${SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/release_archive.py --describe ${PAVREL_RELEASE_ARCHIVE}
    DEPENDS ${PAVREL_RELEASE_ARCHIVE}
    VERBATIM)
