# Installs the built project into a scratch prefix, builds a host against it
# with find_package and with pkg-config, and runs both hosts.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
# What the tool's help points to is installed beside it.
foreach(file share/doc/mirvoldane/summaries.md share/doc/mirvoldane/offsets.md share/mirvoldane/mtcars.csv
             bin/mirvoldane)
  if(NOT EXISTS ${WORK}/prefix/${file})
    message(FATAL_ERROR "install left out ${file}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${WORK}/host
                -DCMAKE_PREFIX_PATH=${WORK}/prefix -DHOST_SOURCE=${SOURCE}/tests/frame/c_host.c
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the host against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/host RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the host against the installed package failed")
endif()
foreach(host host_cmake host_pkgconfig)
  execute_process(COMMAND ${WORK}/host/${host} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${host} failed: ${rc}")
  endif()
endforeach()
