# BOOTMEND.TXT, the text beside BOOTMEND.COM and bootmend.exe in the DOS and
# Windows archives: the manual page as mandoc renders it for a terminal of
# 78 columns, read with DOS tools, so plain ASCII with the overstrikes of
# bold and underlined letters taken out and every line ended by CR LF.  The
# same manual page gives the same bytes.
#   cmake -DMANDOC=mandoc -DMANUAL=man/bootmend.1 -DOUTPUT=BOOTMEND.TXT -P manual_text.cmake
execute_process(COMMAND ${MANDOC} -T ascii -O width=78 ${MANUAL}
  OUTPUT_VARIABLE text ERROR_VARIABLE complaints RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT complaints STREQUAL "")
  message(FATAL_ERROR "mandoc could not render ${MANUAL} (${status}): ${complaints}")
endif()
# A bold letter is the letter, a backspace and the letter again; an
# underlined one an underscore, a backspace and the letter.
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
if(text MATCHES "[^\n -~]")
  message(FATAL_ERROR "${MANUAL} renders with bytes that are not plain ASCII text")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
