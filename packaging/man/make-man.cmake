# Writes a compressed man page from a program's --help and --version.
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DSECTION=1 -DOUTPUT=name.1.gz -P make-man.cmake
execute_process(
  COMMAND help2man --no-info --no-discard-stderr --section=${SECTION} --name=${SUMMARY}
          --output=${OUTPUT}.tmp ${PROGRAM}
  RESULT_VARIABLE failed)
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
