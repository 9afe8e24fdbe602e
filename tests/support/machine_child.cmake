# The child-process helper of the machine tests, built once; `target` gets its path as
# VANTRIX_TEST_CHILD.
function(vantrix_use_machine_child target)
  if(NOT TARGET vantrix_machine_child)
    add_executable(vantrix_machine_child ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/child/machine_child.cpp)
    target_compile_options(vantrix_machine_child PRIVATE ${VANTRIX_WARNINGS})
  endif()
  add_dependencies(${target} vantrix_machine_child)
  target_compile_definitions(${target} PRIVATE VANTRIX_TEST_CHILD="$<TARGET_FILE:vantrix_machine_child>")
endfunction()
