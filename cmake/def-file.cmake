# The export lists (.def) are written for i686, where a stdcall name carries its
# argument bytes (BASS_Init@20) and an undecorated export is bound to it by
# "name = name@N". x64 has one calling convention and no decoration, so a 64-bit
# build takes the same list with the decorations removed.
function(sarvel_def_file def out)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    get_filename_component(name ${def} NAME)
    file(READ ${def} text)
    string(REGEX REPLACE " = [A-Za-z_][A-Za-z0-9_]*@[0-9]+" "" text "${text}")
    string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" text "${text}")
    set(plain ${CMAKE_CURRENT_BINARY_DIR}/${name})
    file(WRITE ${plain}.new "${text}")
    file(COPY_FILE ${plain}.new ${plain} ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    set(${out} ${plain} PARENT_SCOPE)
  else()
    set(${out} ${def} PARENT_SCOPE)
  endif()
endfunction()
