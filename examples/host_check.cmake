# The host on bad input: a packet cut short, and an LCI word that is no number.
set(cut_file ${CMAKE_CURRENT_BINARY_DIR}/host_cut.pkt)
execute_process(COMMAND head -c 3000 ${PACKET} OUTPUT_FILE ${cut_file})
execute_process(COMMAND ${HOST} ${cut_file} 0x22 ${LIBRARY} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE ${cut_file})
if(NOT rc EQUAL 1 OR NOT err MATCHES "damaged packet: its bits run out inside the block at sample"
   OR NOT out MATCHES "Host summary: 3000 packet bytes, ([0-9]+) samples")
  message(FATAL_ERROR "cut packet: status ${rc}\n${out}\n${err}")
endif()
execute_process(COMMAND ${HOST} ${PACKET} zz ${LIBRARY} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "LCI 'zz' is not a number")
  message(FATAL_ERROR "LCI zz: status ${rc}\n${out}\n${err}")
endif()
