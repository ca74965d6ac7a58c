# SPDX-License-Identifier: MIT
# cmake -DGROFF=... -DINPUT=page.1 -DOUTPUT=page.txt -P QuenloManText.cmake
# A manual page as plain ASCII text with CR LF line ends, for readers on
# Windows, who have no man. grotty's -cbou drops bold and underline
# entirely (neither escapes nor overstrikes); the text is set ragged-right
# (.ad l) and unhyphenated (HY=0), so that no phrase is split or spread
# with extra blanks and a search for it finds it.
file(READ ${INPUT} Page)
file(WRITE ${OUTPUT}.roff ".ad l\n${Page}")
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 ${OUTPUT}.roff
  OUTPUT_VARIABLE Text
  RESULT_VARIABLE Result
  ERROR_VARIABLE Errors)
file(REMOVE ${OUTPUT}.roff)
if(NOT Result EQUAL 0 OR NOT Errors STREQUAL "")
  message(FATAL_ERROR "groff on ${INPUT} failed (${Result}): ${Errors}")
endif()
string(REPLACE "\n" "\r\n" Text "${Text}")
file(WRITE ${OUTPUT} "${Text}")
