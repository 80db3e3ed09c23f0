# cmake -DINPUT=file -DOUTPUT=file.gz -P Gzip.cmake
# Compressed as Debian wants documentation: best compression, no name or time stamp.
execute_process(COMMAND gzip -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
