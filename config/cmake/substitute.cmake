# cmake -DINPUT=... -DOUTPUT=... -DTOKEN=... -DVALUE=... -P substitute.cmake
# Copies INPUT to OUTPUT with every TOKEN replaced by VALUE; nothing else of
# the text is touched (unlike configure_file, which would expand any @x@).
file(READ "${INPUT}" text)
string(REPLACE "${TOKEN}" "${VALUE}" text "${text}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
