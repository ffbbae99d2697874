# Stages a GUI program's data folder (ui/ and locales/) into the build tree.
# locales/<code>/*.json fragments are merged into locales/<code>.json (flat
# keys, sorted), so each area of a program keeps its own texts.
function(pellum_stage_data target src_dir dst_dir)
  file(GLOB_RECURSE _ui CONFIGURE_DEPENDS ${src_dir}/ui/*)
  file(GLOB_RECURSE _loc CONFIGURE_DEPENDS ${src_dir}/locales/*.json)
  # A renamed or removed file leaves every input older than the staged copy;
  # the list itself, rewritten only when it changes, restages then too.
  list(JOIN _ui "\n" _ui_list)
  list(JOIN _loc "\n" _loc_list)
  set(_inputs ${CMAKE_CURRENT_BINARY_DIR}/${target}.inputs)
  file(CONFIGURE OUTPUT ${_inputs} CONTENT "${_ui_list}\n${_loc_list}\n" @ONLY)
  add_custom_command(
    OUTPUT ${dst_dir}/.staged
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dst_dir}/ui ${dst_dir}/locales
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${src_dir}/ui ${dst_dir}/ui
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/merge-locales ${src_dir}/locales ${dst_dir}/locales
    COMMAND ${CMAKE_COMMAND} -E touch ${dst_dir}/.staged
    DEPENDS ${_ui} ${_loc} ${_inputs} ${CMAKE_SOURCE_DIR}/scripts/merge-locales
    COMMENT "Staging ${target}")
  add_custom_target(${target} ALL DEPENDS ${dst_dir}/.staged)
  set_property(GLOBAL APPEND PROPERTY PELLUM_DATA_TARGETS ${target})
endfunction()
