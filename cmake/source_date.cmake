# The one instant every entry of the jars and the release archive carries, so a commit rebuilds to
# the same bytes: SOURCE_DATE_EPOCH when set, as the reproducible-builds convention has it, else the
# commit's time, else (outside a git checkout) the earliest instant a jar entry can hold.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(PAVREL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    set(PAVREL_SOURCE_DATE_EPOCH 315532802)
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            RESULT_VARIABLE git_failed OUTPUT_VARIABLE commit_time ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT git_failed)
            set(PAVREL_SOURCE_DATE_EPOCH ${commit_time})
        endif()
    endif()
endif()
# string(TIMESTAMP) reads the instant from SOURCE_DATE_EPOCH.
set(ENV{SOURCE_DATE_EPOCH} ${PAVREL_SOURCE_DATE_EPOCH})
string(TIMESTAMP PAVREL_SOURCE_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
message(STATUS "Source date of every jar and archive entry: ${PAVREL_SOURCE_DATE}")
