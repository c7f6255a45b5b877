# What differs between the 32-bit and the 64-bit Windows ABI, for the targets that care.

# 32-bit stdcall names carry their argument bytes (Name@4); 64-bit names carry nothing.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(WINDOWS_DLLMAIN_SYMBOL _DllMain@12)
else()
  set(WINDOWS_DLLMAIN_SYMBOL DllMain)
endif()

# Adds the module-definition file `def` to `target`. The files are written for 32-bit
# (Export = Export@N); for 64-bit the decorated right-hand sides are dropped.
function(target_windows_def target def)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_sources(${target} PRIVATE ${def})
    return()
  endif()
  file(READ ${def} text)
  string(REGEX REPLACE " = [A-Za-z_]+@[0-9]+" "" text "${text}")
  get_filename_component(name ${def} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}-${name})
  file(WRITE ${output} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  target_sources(${target} PRIVATE ${output})
endfunction()
