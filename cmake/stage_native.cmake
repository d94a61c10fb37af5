# Copies a built native to where the jar takes it from, with its SHA-256 beside it in NAME.sha256.
# usage: cmake -DNATIVE=built/file -DSTAGED=natives/platform/file -P stage_native.cmake
file(COPY_FILE ${NATIVE} ${STAGED} ONLY_IF_DIFFERENT)
file(SHA256 ${STAGED} sha256)
file(WRITE ${STAGED}.sha256 "${sha256}\n")
