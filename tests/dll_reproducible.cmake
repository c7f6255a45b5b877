# Builds the DLL alone again from nothing in another folder and compares the two files byte for byte.
#   cmake -DSOURCE=... -DTOOLCHAIN=... -DDLL=... -DSCRATCH=... -P dll_reproducible.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}
          --toolchain ${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DCUSTACT_TESTS=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} --target custact
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${DLL} first)
file(SHA256 ${SCRATCH}/custact.dll second)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT first STREQUAL second)
  message(FATAL_ERROR "two builds differ: ${first} and ${second}")
endif()
