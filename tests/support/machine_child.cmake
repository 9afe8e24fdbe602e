# The child-process helpers of the machine tests, built once: `target` gets the path of the
# small child as VANTRIX_TEST_CHILD and of the host that runs children through the program's
# own runner as VANTRIX_TEST_RUNNER_HOST.
function(vantrix_use_machine_child target)
  if(NOT TARGET vantrix_machine_child)
    add_executable(vantrix_machine_child ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/child/machine_child.cpp)
    target_compile_options(vantrix_machine_child PRIVATE ${VANTRIX_WARNINGS})
    add_executable(vantrix_runner_host ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/child/runner_host.cpp)
    target_compile_options(vantrix_runner_host PRIVATE ${VANTRIX_WARNINGS})
    target_link_libraries(vantrix_runner_host PRIVATE vantrix_core)
  endif()
  add_dependencies(${target} vantrix_machine_child vantrix_runner_host)
  target_compile_definitions(${target} PRIVATE VANTRIX_TEST_CHILD="$<TARGET_FILE:vantrix_machine_child>"
                                               VANTRIX_TEST_RUNNER_HOST="$<TARGET_FILE:vantrix_runner_host>")
endfunction()
