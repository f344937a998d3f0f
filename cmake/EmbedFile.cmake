# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DFUNCTION=Name [-DSCRIPT_HASH_FUNCTION=Name]
#   -P EmbedFile.cmake
# Writes a C++ source whose function returns INPUT's bytes: the dashboard page is compiled into the
# binary, so the service serves it without files beside the executable. With SCRIPT_HASH_FUNCTION,
# a second function returns the CSP hash source ("sha256-" and base64) of the page's one inline
# <script> element, so its Content-Security-Policy can name that script instead of allowing any.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")

set(hash_function "")
if(SCRIPT_HASH_FUNCTION)
  file(READ "${INPUT}" page)
  string(FIND "${page}" "<script>" open)
  string(FIND "${page}" "</script>" close)
  if(open EQUAL -1 OR close EQUAL -1 OR close LESS open)
    message(FATAL_ERROR "${INPUT}: no <script> element to hash")
  endif()
  math(EXPR begin "${open} + 8")
  math(EXPR length "${close} - ${begin}")
  string(SUBSTRING "${page}" ${begin} ${length} script)
  string(SHA256 digest "${script}")
  # Hex to base64, three bytes (six hex digits) at a time; 32 bytes leave two, hence one '='.
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(base64 "")
  string(LENGTH "${digest}" digest_length)
  set(at 0)
  while(at LESS digest_length)
    math(EXPR left "${digest_length} - ${at}")
    if(left GREATER_EQUAL 6)
      string(SUBSTRING "${digest}" ${at} 6 group)
      set(chars 4)
    else()
      string(SUBSTRING "${digest}" ${at} ${left} group)
      math(EXPR chars "${left} / 2 + 1")
      math(EXPR pad "6 - ${left}")
      string(REPEAT "0" ${pad} zeros)
      string(APPEND group "${zeros}")
    endif()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      if(chars GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 char)
        string(APPEND base64 "${char}")
        math(EXPR chars "${chars} - 1")
      else()
        string(APPEND base64 "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(hash_function "std::string_view ${SCRIPT_HASH_FUNCTION}() { return \"sha256-${base64}\"; }\n\n")
endif()

file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "constexpr char kBytes[${size} + 1] = {\n    ${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view ${FUNCTION}() { return {kBytes, ${size}}; }\n\n"
  "${hash_function}"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
