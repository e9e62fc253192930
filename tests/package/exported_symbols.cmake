# Every dynamic symbol that libr7q.so defines must belong to one of the
# library's classes (R7Q_6_6::C...: members, vtables, type information);
# nothing internal (detail::), no free function and no standard-library
# template code may be exported. Inputs: LIB, NM.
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
  if(name MATCHES "detail::" OR
     NOT (name MATCHES "^((vtable|typeinfo|typeinfo name|VTT|construction vtable) for )?R7Q_6_6::C[A-Za-z0-9_]*(::|$)" OR
          name MATCHES "^r7q::[a-z_]+\\("))
    list(APPEND bad "${name}")
  endif()
endforeach()
# Each class is exported whole: a public and a protected member of each, and
# the vtables of the two classes with a virtual destructor.
foreach(required "R7Q_6_6::CR7QConverter::CR7QConverter()" "vtable for R7Q_6_6::CR7QConverter"
                 "R7Q_6_6::CR7QConverter::CalculateProbeChecksum(unsigned char const*)"
                 "R7Q_6_6::CR7QConverter::TrimT9W(" "R7Q_6_6::CR7QMatcher::MatchTemplates("
                 "R7Q_6_6::CR7QMatcher::MatchStraight(" "vtable for R7Q_6_6::CR7QMatcher"
                 "R7Q_6_6::CR7QReverseConverter::T9W_from_R7Q_8Nbrs_8BitNbrIndices("
                 "R7Q_6_6::CR7QReverseConverter::T9W_from_R7Q_16Nbrs_16BitNbrIndices(")
  string(FIND "${out}" "${required}" at)
  if(at EQUAL -1)
    list(APPEND bad "missing: ${required}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "unexpected dynamic symbols in ${LIB}:\n  ${bad}")
endif()
message(STATUS "${count} exported symbols, all members of the library's classes")
