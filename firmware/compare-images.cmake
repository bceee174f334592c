# Fails, naming the files, when a firmware image built from its source differs from the one
# committed beside the source. PAIRS: BUILT|COMMITTED|BUILT|COMMITTED...
string(REPLACE "|" ";" files "${PAIRS}")
set(stale "")
while(files)
  list(POP_FRONT files built committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${built} ${committed}
                  RESULT_VARIABLE different)
  if(different)
    string(APPEND stale "\n  ${committed} (built: ${built})")
  endif()
endwhile()
if(stale)
  message(FATAL_ERROR "committed firmware images differ from what their sources build; copy the "
                      "built ones over them:${stale}")
endif()
