# Writes OUTPUT, a C++ source that defines the bytes of INPUT as the array
# SYMBOL and its length as SYMBOLSize, in namespace tessara.
#   cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_bytes.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
     "// Generated from ${INPUT} by cmake/embed_bytes.cmake.\n"
     "#include <cstddef>\n\n"
     "namespace tessara {\n"
     "extern const unsigned char ${SYMBOL}[];\n"
     "extern const std::size_t ${SYMBOL}Size;\n"
     "const unsigned char ${SYMBOL}[] = {\n  ${bytes}\n};\n"
     "const std::size_t ${SYMBOL}Size = ${size};\n"
     "}  // namespace tessara\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
