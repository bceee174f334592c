# Writes a compressed man page from a program's --help and --version and the hand-written
# sections of the include files (help2man's [SECTION] format), which are joined in order.
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DSECTION=1 -DINCLUDES=a.h2m;b.h2m
#         -DOUTPUT=name.1.gz -P make-man.cmake
set(include ${OUTPUT}.h2m)
file(WRITE ${include} "")
foreach(part IN LISTS INCLUDES)
  file(READ ${part} text)
  file(APPEND ${include} "${text}\n")
endforeach()
execute_process(
  COMMAND help2man --no-info --no-discard-stderr --section=${SECTION} --name=${SUMMARY}
          --include=${include} --output=${OUTPUT}.tmp ${PROGRAM}
  RESULT_VARIABLE failed)
file(REMOVE ${include})
if(failed)
  message(FATAL_ERROR "help2man failed for ${NAME}")
endif()
# The build tree's path of the program is no part of the page.
file(READ ${OUTPUT}.tmp page)
get_filename_component(programName ${PROGRAM} NAME)
string(REPLACE "${PROGRAM}" "${programName}" page "${page}")
file(WRITE ${OUTPUT}.tmp "${page}")
execute_process(COMMAND gzip -9nf ${OUTPUT}.tmp RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed for ${NAME}")
endif()
file(RENAME ${OUTPUT}.tmp.gz ${OUTPUT})
file(REMOVE ${OUTPUT}.tmp)
