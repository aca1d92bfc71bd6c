# The wait dialog's clip: generated at build time by a small program and embedded into
# meterscope_gui as the resource ":/animation/build.avi".
add_executable(meterscope_make_build_avi ${CMAKE_CURRENT_LIST_DIR}/make_build_avi.cxx)
set_target_properties(meterscope_make_build_avi PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
meterscope_warnings(meterscope_make_build_avi)

set(METERSCOPE_ANIMATION_DIR ${CMAKE_CURRENT_BINARY_DIR}/animation)
add_custom_command(
  OUTPUT ${METERSCOPE_ANIMATION_DIR}/build.avi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${METERSCOPE_ANIMATION_DIR}
  COMMAND meterscope_make_build_avi ${METERSCOPE_ANIMATION_DIR}/build.avi
  DEPENDS meterscope_make_build_avi
  COMMENT "Generating the wait dialog's clip build.avi")
set_source_files_properties(${METERSCOPE_ANIMATION_DIR}/build.avi PROPERTIES GENERATED TRUE)
qt_add_resources(meterscope_gui meterscope_animation
  PREFIX "/animation"
  BASE ${METERSCOPE_ANIMATION_DIR}
  FILES ${METERSCOPE_ANIMATION_DIR}/build.avi)
