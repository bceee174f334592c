# Writes OUTPUT, a C++ source that holds the Intel HEX file HEX as text (kBoardFirmwareHex).
file(READ ${HEX} text)
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${HEX} at build time; do not edit.\n"
  "#include \"board_firmware_hex.h\"\n\n"
  "const char kBoardFirmwareHex[] = R\"hex(${text})hex\";\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
