# The Debian package's copyright file (machine-readable format), made from the licence
# files themselves so that it never drifts from them: the program under MIT, the demo
# bus's telegrams (copied from libmbus) under their own BSD-3-Clause licence.

# A licence text as a field's continuation lines: each line indented, empty lines ".".
function(meterscope_licence_field file out)
  file(STRINGS ${file} lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

meterscope_licence_field(${CMAKE_SOURCE_DIR}/LICENSE mit_text)
meterscope_licence_field(${CMAKE_SOURCE_DIR}/sim/demo/telegrams/LICENSE bsd_text)
set(copyright_file ${CMAKE_BINARY_DIR}/packaging-copyright/copyright)
file(WRITE ${copyright_file}.in
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Meterscope\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The Meterscope developers\n"
  "License: MIT\n"
  "\n"
  "Files: usr/share/meterscope/demo/telegrams/*\n"
  "Copyright: 2010-2012, Raditex Control AB\n"
  "License: BSD-3-Clause\n"
  "\n"
  "License: MIT\n"
  "${mit_text}"
  "\n"
  "License: BSD-3-Clause\n"
  "${bsd_text}")
configure_file(${copyright_file}.in ${copyright_file} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/sim/demo/telegrams/LICENSE)
install(FILES ${copyright_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/meterscope)
