# Checks the built DLL's shape with the toolchain's own tools.
#   cmake -DDLL=... -DARCH=x86|x64 -DOBJDUMP=... -DWINDRES=... -P dll_shape.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)

if(ARCH STREQUAL "x86")
  set(format "pei-i386")
  set(magic "010b")
  # DYNAMIC_BASE, NX_COMPAT
  set(required_flags 0x140)
  # Returns TRUE and pops its three arguments.
  set(entry_instructions " mov \$0x1,%eax; ret \$0xc")
else()
  set(format "pei-x86-64")
  set(magic "020b")
  # and HIGH_ENTROPY_VA
  set(required_flags 0x160)
  set(entry_instructions " mov \$0x1,%eax; ret")
endif()

if(NOT headers MATCHES "file format ${format}\n")
  message(SEND_ERROR "not a ${format} image")
endif()
if(NOT headers MATCHES "Characteristics 0x[0-9a-f]+\n(\t[^\n]*\n)*\tDLL\n")
  message(SEND_ERROR "the image is not marked as a DLL")
endif()
if(NOT headers MATCHES "\nMagic\t\t\t${magic}")
  message(SEND_ERROR "the optional header is not of magic ${magic}")
endif()

string(REGEX MATCH "DllCharacteristics\t([0-9a-f]+)" _ "${headers}")
math(EXPR flags "0x${CMAKE_MATCH_1} & ${required_flags}")
if(NOT flags EQUAL required_flags)
  message(SEND_ERROR "not all of the flags ${required_flags} are set: 0x${CMAKE_MATCH_1}")
endif()
if(headers MATCHES "Entry 5 [0-9a-f]+ 00000000 Base Relocation Directory" OR
   NOT headers MATCHES "Entry 5 [0-9a-f]+ [0-9a-f]+ Base Relocation Directory")
  message(SEND_ERROR "no base relocations")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOUPPER)
list(SORT imports)
list(JOIN imports " " imports)
if(NOT imports STREQUAL "ADVAPI32.DLL KERNEL32.DLL MSI.DLL VERSION.DLL")
  message(SEND_ERROR "imports are: ${imports}")
endif()

string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" ordinals "${headers}")
if(NOT ordinals STREQUAL "+base[   1]")
  message(SEND_ERROR "exports by ordinal: ${ordinals}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n((\t\\[[^\n]*\n)*)" _ "${headers}")
if(NOT CMAKE_MATCH_1 STREQUAL "\t[   0] LaunchDotNetCustomAction\n")
  message(SEND_ERROR "exported names: ${CMAKE_MATCH_1}")
endif()

# The entry point returns TRUE: nothing else runs at load.
string(REGEX MATCH "AddressOfEntryPoint\t([0-9a-f]+)" _ "${headers}")
set(entry_rva ${CMAKE_MATCH_1})
string(REGEX MATCH "ImageBase\t\t([0-9a-f]+)" _ "${headers}")
math(EXPR entry "0x${CMAKE_MATCH_1} + 0x${entry_rva}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR entry_end "${entry} + 8" OUTPUT_FORMAT HEXADECIMAL)
execute_process(COMMAND ${OBJDUMP} -d --start-address=${entry} --stop-address=${entry_end} ${DLL}
                OUTPUT_VARIABLE entry_code COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\t(mov|ret|xor|push|call|jmp)[^\n]*" instructions "${entry_code}")
string(REGEX REPLACE "[ \t]+" " " instructions "${instructions}")
if(NOT instructions STREQUAL entry_instructions)
  message(SEND_ERROR "the entry point runs: ${instructions}")
endif()

execute_process(COMMAND ${WINDRES} -i ${DLL} -O rc OUTPUT_VARIABLE resources
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "/\\* Type: [^\n]*\n\n   Name: [^\n]*" entries "${resources}")
if(NOT entries STREQUAL "/* Type: 24\n\n   Name: 2.  */")
  message(SEND_ERROR "resources: ${entries}")
endif()
# LANG_ENGLISH, SUBLANG_ENGLISH_US: 1033.
if(NOT resources MATCHES "\nLANGUAGE 9, 1\n")
  message(SEND_ERROR "the manifest's language is not 1033")
endif()
foreach(text "<assembly xmlns=\"\"urn:schemas-microsoft-com:asm.v1\"\" manifestVersion=\"\"1.0\"\">"
             "<trustInfo xmlns=\"\"urn:schemas-microsoft-com:asm.v3\"\">"
             "<requestedExecutionLevel level=\"\"asInvoker\"\" uiAccess=\"\"false\"\">")
  string(FIND "${resources}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the manifest lacks ${text}")
  endif()
endforeach()

file(SIZE ${DLL} size)
message(STATUS "custact.dll: ${size} bytes")
if(size GREATER 16384)
  message(SEND_ERROR "custact.dll is ${size} bytes, more than 16 KiB")
endif()
