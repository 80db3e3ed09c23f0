# cmake -DINPUT=file -DOUTPUT=source.cpp -DFUNCTION=name -P EmbedFile.cmake
# Writes a C++ source whose function qiv::FUNCTION() returns the file's bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <QByteArray>\n"
  "namespace qiv {\n"
  "namespace { const char kBytes[] = {${bytes} 0}; }\n"
  "QByteArray ${FUNCTION}() { return QByteArray(kBytes, ${size}); }\n"
  "}  // namespace qiv\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
