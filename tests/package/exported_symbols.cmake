# Every dynamic symbol that libr7q.so defines must belong to one of the
# library's classes (R7Q_6_6::C...: members, vtables, type information) or
# to the integrator layer (r7q::, outside r7q::detail); nothing internal
# (detail::), no other free function and no standard-library template code
# may be exported. Inputs: LIB, NM.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${NM} -D --defined-only -C ${LIB} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  math(EXPR count "${count} + 1")
  if(name MATCHES "detail::" OR name MATCHES "anonymous namespace" OR
     NOT name MATCHES "^((vtable|typeinfo|typeinfo name|VTT|construction vtable) for )?(R7Q_6_6::C[A-Za-z0-9_]*(::|$)|r7q::)")
    list(APPEND bad "${name}")
  endif()
endforeach()
# Each class is exported whole: a public and a protected member of each, and
# the vtables of the two classes with a virtual destructor; the layer's entry
# points, const members included.
foreach(required "R7Q_6_6::CR7QConverter::CR7QConverter()" "vtable for R7Q_6_6::CR7QConverter"
                 "R7Q_6_6::CR7QConverter::CalculateProbeChecksum(unsigned char const*)"
                 "R7Q_6_6::CR7QConverter::TrimT9W(" "R7Q_6_6::CR7QMatcher::MatchTemplates("
                 "R7Q_6_6::CR7QMatcher::MatchStraight(" "vtable for R7Q_6_6::CR7QMatcher"
                 "R7Q_6_6::CR7QReverseConverter::T9W_from_R7Q_8Nbrs_8BitNbrIndices("
                 "R7Q_6_6::CR7QReverseConverter::T9W_from_R7Q_16Nbrs_16BitNbrIndices("
                 "r7q::check_template(" "r7q::status_text(int)" "r7q::version()" "r7q::version_text()"
                 "r7q::flavor_facts(" "r7q::parse_flavor(" "r7q::template_size("
                 "r7q::Template::validate(void const*" "r7q::Template::source_index(int, int) const"
                 "r7q::Converter::Converter()" "r7q::Converter::convert_t9w(" "r7q::Converter::convert("
                 "r7q::Matcher::Matcher()" "r7q::Matcher::match(" "r7q::convert(" "r7q::match(")
  string(FIND "${out}" "${required}" at)
  if(at EQUAL -1)
    list(APPEND bad "missing: ${required}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "unexpected dynamic symbols in ${LIB}:\n  ${bad}")
endif()
message(STATUS "${count} exported symbols, all members of the library's classes or of the layer")
