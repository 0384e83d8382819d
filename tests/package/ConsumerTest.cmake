# Installs the built library into a fresh prefix, then builds and runs the
# example consumer against it, and checks the pkg-config file.
# Expects BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER, CXX_FLAGS,
# LINKER_FLAGS.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/query" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")

# No bus on this port: the query must come back empty, and quickly.
set(ENV{ORVA_BUS_URL} "nats://127.0.0.1:1")
run("${WORK_DIR}/build/query_example" "orva,Kelvo")
if(NOT run_output MATCHES "0 node\\(s\\)")
  message(FATAL_ERROR "unexpected output of the example: ${run_output}")
endif()

file(GLOB pc_file "${prefix}/lib*/pkgconfig/zeroconfig.pc" "${prefix}/lib/*/pkgconfig/zeroconfig.pc")
if(NOT pc_file)
  message(FATAL_ERROR "no zeroconfig.pc installed")
endif()
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags --libs zeroconfig)
string(REGEX MATCH "-I([^ ]*/include)" include_flag "${run_output}")
if(NOT EXISTS "${CMAKE_MATCH_1}/zeroconfig/ZeroConfig.h" OR NOT run_output MATCHES "-lzeroconfig"
   OR NOT run_output MATCHES "-lnats")
  message(FATAL_ERROR "unexpected pkg-config answer: ${run_output}")
endif()
