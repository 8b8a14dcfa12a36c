# Installs the build into a fresh folder, moves that folder elsewhere and runs
# an example there: the installed programs must find the kernel and the model
# libraries relative to themselves, not in the build tree.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/staged
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed: ${status}")
endif()
file(RENAME ${WORK_DIR}/staged ${WORK_DIR}/tree)
set(tree ${WORK_DIR}/tree)
foreach(file bin/amsim bin/amsim-point bin/amsim-sweep include/amsim/solvercore.h
             include/amsim/simulator.h include/amsim/engine_api.h)
  if(NOT EXISTS ${tree}/${file})
    message(FATAL_ERROR "the installed tree has no ${file}")
  endif()
endforeach()

execute_process(COMMAND ${tree}/bin/amsim inspect --list
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
file(GLOB models ${tree}/lib/*/models)
if(NOT status EQUAL 0 OR NOT models OR NOT listed MATCHES "stdparts \\(${models}\\)")
  message(FATAL_ERROR "installed amsim inspect --list (status ${status}) does not list the "
                      "installed models ${models}:\n${listed}${errors}")
endif()

file(MAKE_DIRECTORY ${WORK_DIR}/out)
execute_process(COMMAND ${tree}/bin/amsim ${SOURCE_DIR}/examples/dc_meters.cir -o ${WORK_DIR}/out
                OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT printed MATCHES "\n  i +2 A\n" OR NOT printed MATCHES "\n  v +4 V\n"
   OR NOT EXISTS ${WORK_DIR}/out/dc_meters.op.csv)
  message(FATAL_ERROR "installed amsim on dc_meters.cir (status ${status}):\n${printed}${errors}")
endif()

# The Python package, when built, imports from the installed tree and runs there.
if(PYTHON)
  file(GLOB_RECURSE packages ${tree}/__init__.py)
  list(FILTER packages INCLUDE REGEX "/amsim/__init__.py$")
  if(NOT packages)
    message(FATAL_ERROR "the installed tree has no amsim Python package")
  endif()
  list(GET packages 0 package)
  get_filename_component(package_dir ${package} DIRECTORY)
  get_filename_component(python_path ${package_dir} DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${python_path} PYTHONDONTWRITEBYTECODE=1
                          ${PYTHON} -c "import amsim; r = amsim.run('${SOURCE_DIR}/examples/dc_meters.cir'); print(r.op['i(R1)'], amsim.__file__)"
                  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT printed MATCHES "^2(\\.0)? ${tree}")
    message(FATAL_ERROR "the installed Python package on dc_meters.cir (status ${status}):\n${printed}${errors}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
