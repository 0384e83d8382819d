# Installs the library into a fresh prefix and builds consumers against it:
# the example project through find_package, and a program reaching every
# public entry through pkg-config's line, which links the shared library. It
# does so for this build's library and for a build of the other kind (static
# or shared) without tests and benchmarks, configured with their packages out
# of reach.
# Expects BUILD_DIR, BUILD_KIND (static or shared), SOURCE_DIR, WORK_DIR,
# GENERATOR, CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS.
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The consumers of the library installed in `prefix`, of kind `kind`.
function(check_consumers kind prefix work)
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/query" -B "${work}/example" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  run(${CMAKE_COMMAND} --build "${work}/example")

  # No bus on this port: every query must come back empty, and quickly.
  set(ENV{ORVA_BUS_URL} "nats://127.0.0.1:1")
  run("${work}/example/query_example" "orva,Kelvo")
  if(NOT run_output MATCHES "0 node\\(s\\)")
    message(FATAL_ERROR "${kind}: unexpected output of the example: ${run_output}")
  endif()

  # The command-line tool is a client like any other: it builds from the
  # installed headers and library alone.
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tools/cli" -B "${work}/cli" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  run(${CMAKE_COMMAND} --build "${work}/cli")
  run("${work}/cli/zeroconfig" --version)
  if(NOT run_output MATCHES "^zeroconfig [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "${kind}: unexpected version of the tool: ${run_output}")
  endif()
  execute_process(COMMAND "${work}/cli/zeroconfig" query orva,Kelvo
                  RESULT_VARIABLE result ERROR_VARIABLE out OUTPUT_QUIET)
  if(NOT result EQUAL 1 OR NOT out MATCHES "no bus at the URL in ORVA_BUS_URL")
    message(FATAL_ERROR "${kind}: unexpected query of the tool (${result}): ${out}")
  endif()

  file(GLOB pc_file "${prefix}/lib*/pkgconfig/zeroconfig.pc" "${prefix}/lib/*/pkgconfig/zeroconfig.pc")
  if(NOT pc_file)
    message(FATAL_ERROR "${kind}: no zeroconfig.pc installed")
  endif()
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  get_filename_component(libdir "${pc_dir}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  run(pkg-config --cflags --libs zeroconfig)
  set(flags "${run_output}")
  string(REGEX MATCH "-I([^ ]*/include)" include_flag "${flags}")
  if(NOT EXISTS "${CMAKE_MATCH_1}/zeroconfig/ZeroConfig.h" OR NOT flags MATCHES "-lzeroconfig")
    message(FATAL_ERROR "${kind}: unexpected pkg-config answer: ${flags}")
  endif()
  # A consumer compiles with the include path alone: no flag of the library's
  # own dependencies reaches it.
  run(pkg-config --cflags zeroconfig)
  separate_arguments(cflag_list UNIX_COMMAND "${run_output}")
  foreach(cflag IN LISTS cflag_list)
    if(NOT cflag MATCHES "^-I")
      message(FATAL_ERROR "${kind}: pkg-config --cflags gives more than include paths: ${run_output}")
    endif()
  endforeach()
  # -lzeroconfig links the shared library, which links its dependencies
  # itself; they are named for a static link only.
  if(flags MATCHES "-lnats")
    message(FATAL_ERROR "${kind}: pkg-config names nats.c for a shared link: ${flags}")
  endif()
  run(pkg-config --static --libs zeroconfig)
  if(NOT run_output MATCHES "-lnats")
    message(FATAL_ERROR "${kind}: pkg-config does not name nats.c for a static link: ${run_output}")
  endif()

  separate_arguments(flag_list UNIX_COMMAND "${flags}")
  separate_arguments(compile_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${LINKER_FLAGS}")
  run(${CXX_COMPILER} ${compile_flags} -std=c++20 "${SOURCE_DIR}/tests/package/Consumer.cpp"
      -o "${work}/consumer" ${flag_list} ${link_flags} "-Wl,-rpath,${libdir}")
  run("${work}/consumer")
  if(NOT run_output MATCHES "0 node\\(s\\), confirm 1")
    message(FATAL_ERROR "${kind}: unexpected output of the consumer: ${run_output}")
  endif()

  # Either kind installs the versioned shared library with its link name and
  # SONAME links; its only exports are the public entries.
  file(GLOB library "${libdir}/libzeroconfig.so.*.*.*")
  if(NOT library OR NOT EXISTS "${libdir}/libzeroconfig.so")
    message(FATAL_ERROR "${kind}: no versioned libzeroconfig.so in ${libdir}")
  endif()
  run(readelf -d "${work}/consumer")
  if(NOT run_output MATCHES "NEEDED[^\n]*libzeroconfig\\.so\\.[0-9]+\\]")
    message(FATAL_ERROR "${kind}: the consumer does not load the versioned library:\n${run_output}")
  endif()
  run(nm -D -C --defined-only "${library}")
  if(NOT run_output MATCHES "ZeroConfig::Query\\(" OR NOT run_output MATCHES "gDefMSTimeOut"
     OR run_output MATCHES "DString|BSTTree|MessageClient|StringToDString")
    message(FATAL_ERROR "${kind}: the library exports more or less than its API:\n${run_output}")
  endif()
  # Nothing but the library's own names: no instantiation of another
  # library's templates.
  string(REGEX MATCHALL "[^\n]+" exports "${run_output}")
  foreach(export IN LISTS exports)
    if(NOT export MATCHES " [A-Za-z] (((typeinfo name|typeinfo|vtable) for )?ORVA::|zc_)")
      message(FATAL_ERROR "${kind}: the library exports a name not its own: ${export}")
    endif()
  endforeach()
  if(kind STREQUAL "static" AND NOT EXISTS "${libdir}/libzeroconfig.a")
    message(FATAL_ERROR "static: no libzeroconfig.a in ${libdir}")
  endif()
endfunction()

# This build's library.
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/${BUILD_KIND}/prefix")
check_consumers(${BUILD_KIND} "${WORK_DIR}/${BUILD_KIND}/prefix" "${WORK_DIR}/${BUILD_KIND}")

# A build of the library and the tools, of the other kind, which must need
# none of the test and benchmark packages.
if(BUILD_KIND STREQUAL "shared")
  set(other static)
  set(shared_libs OFF)
else()
  set(other shared)
  set(shared_libs ON)
endif()
set(other_build "${WORK_DIR}/${other}/build")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${other_build}" -G "${GENERATOR}"
    "-DBUILD_SHARED_LIBS=${shared_libs}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}"
    -DZEROCONFIG_BUILD_TESTS=OFF -DZEROCONFIG_BUILD_BENCHMARKS=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
run(${CMAKE_COMMAND} --build "${other_build}" --parallel 4)
run(${CMAKE_COMMAND} --install "${other_build}" --prefix "${WORK_DIR}/${other}/prefix")
check_consumers(${other} "${WORK_DIR}/${other}/prefix" "${WORK_DIR}/${other}")
