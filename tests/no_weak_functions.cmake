# cmake -DNM=nm -DOBJECTS=<objects> -P no_weak_functions.cmake: fails when
# the object of a kernel set's file defines a weak function (nm's W).
foreach(o IN LISTS OBJECTS)
  if(o MATCHES "converter/kernels/")
    execute_process(COMMAND ${NM} -C ${o} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    if(symbols MATCHES "[^\n]* W [^\n]*")
      message(FATAL_ERROR "${o} defines a weak function: ${CMAKE_MATCH_0}")
    endif()
  endif()
endforeach()
