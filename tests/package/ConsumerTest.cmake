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

# Configures and builds the CMake project in `source` into `binary` against
# the library installed in `prefix`.
function(build_project source binary prefix)
  run(${CMAKE_COMMAND} -S "${source}" -B "${binary}" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  run(${CMAKE_COMMAND} --build "${binary}")
endfunction()

# The names that the external symbols of `archive` declare in the global
# namespace, in `result`. Only the C interface (zc_) may stand there: every
# C++ name lives in a namespace, the library's own or that of the library
# whose templates it instantiates (the standard library, simdjson).
function(global_names archive result)
  run(nm -C -g --defined-only "${archive}")
  string(REGEX MATCHALL "[^\n]+" lines "${run_output}")
  set(names "")
  foreach(line IN LISTS lines)
    # Skips the member headers, the C interface and the compiler's
    # references to type information.
    if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] (.*)$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^(zc_|DW\\.ref\\.)")
      continue()
    endif()
    string(REGEX REPLACE "^(typeinfo name|typeinfo|vtable|VTT|guard variable|non-virtual thunk) (for|to) "
           "" name "${name}")
    # A function or variable at the top level.
    if(name MATCHES "^([A-Za-z_][A-Za-z0-9_]*)(\\(|$)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
    # Every outermost scope: a name followed by :: or < that stands first or
    # after a space, a bracket or a comma (a return or argument type). A name
    # that begins with two underscores is the compiler's or the standard
    # library's (__gnu_cxx, or __char_traits_cmp_cat in the return type of a
    # std::operator<=> that a build without inlining keeps).
    string(REGEX MATCHALL "[ <(,][A-Za-z_][A-Za-z0-9_]*(::|<)" scopes " ${name}")
    foreach(scope IN LISTS scopes)
      string(REGEX REPLACE "^.([A-Za-z_][A-Za-z0-9_]*).*" "\\1" scope "${scope}")
      if(NOT scope MATCHES "^(ORVA|std|simdjson|__[A-Za-z0-9_]*)$")
        list(APPEND names "${scope}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The consumers of the library installed in `prefix`, of kind `kind`.
function(check_consumers kind prefix work)
  # The installed headers name no type of the library's transport: a caller
  # configures a client through ClientOptions and reaches no connection.
  file(GLOB_RECURSE headers "${prefix}/include/*.h")
  foreach(header IN LISTS headers)
    file(STRINGS "${header}" transport REGEX "BusConnection|SendOutcome|ConnectionHolder|natsConnection|Lend\\(")
    if(transport)
      message(FATAL_ERROR "${kind}: ${header} names a transport type: ${transport}")
    endif()
  endforeach()

  build_project("${SOURCE_DIR}/examples/query" "${work}/example" "${prefix}")

  # No bus on this port: every query must come back empty, and quickly, and
  # the example fail saying so.
  set(ENV{ORVA_BUS_URL} "nats://127.0.0.1:1")
  execute_process(COMMAND "${work}/example/query_example" "orva,Kelvo"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE error)
  if(NOT result EQUAL 1 OR NOT out STREQUAL "" OR NOT error MATCHES "^no answer: QueryOutcome 1 ")
    message(FATAL_ERROR "${kind}: unexpected run of the example (${result}): ${out}${error}")
  endif()

  # The command-line tool is a client like any other: it builds from the
  # installed headers and library alone.
  build_project("${SOURCE_DIR}/tools/cli" "${work}/cli" "${prefix}")
  run("${work}/cli/zeroconfig" --version)
  if(NOT run_output MATCHES "^zeroconfig [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "${kind}: unexpected version of the tool: ${run_output}")
  endif()
  execute_process(COMMAND "${work}/cli/zeroconfig" query orva,Kelvo
                  RESULT_VARIABLE result ERROR_VARIABLE out OUTPUT_QUIET)
  if(NOT result EQUAL 1 OR NOT out MATCHES "no bus at the URL in ORVA_BUS_URL")
    message(FATAL_ERROR "${kind}: unexpected query of the tool (${result}): ${out}")
  endif()

  # A program with a DString of its own links the library (statically, for the
  # static kind).
  build_project("${SOURCE_DIR}/tests/package/own_names" "${work}/own_names" "${prefix}")
  run("${work}/own_names/own_names")
  if(NOT run_output MATCHES "own DString, 0 node\\(s\\)")
    message(FATAL_ERROR "${kind}: unexpected output of the program with its own names: ${run_output}")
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
  # Every function the C interface's header declares, which callers that
  # load the library at run time (the .NET and Python forms) look up by name.
  file(READ "${SOURCE_DIR}/include/zeroconfig/zeroconfig.h" c_header)
  string(REGEX MATCHALL "ZEROCONFIG_EXPORT[^;(]*[ *\n]zc_[a-z0-9_]+\\(" c_declarations "${c_header}")
  foreach(declaration IN LISTS c_declarations)
    string(REGEX REPLACE ".*[ *\n](zc_[a-z0-9_]+)\\($" "\\1" c_function "${declaration}")
    if(NOT run_output MATCHES " T ${c_function}\n")
      message(FATAL_ERROR "${kind}: the library does not export ${c_function}")
    endif()
  endforeach()
  if(NOT c_declarations)
    message(FATAL_ERROR "${kind}: no function found in zeroconfig.h")
  endif()
  # Nothing but the library's own names: no instantiation of another
  # library's templates.
  string(REGEX MATCHALL "[^\n]+" exports "${run_output}")
  foreach(export IN LISTS exports)
    if(NOT export MATCHES " [A-Za-z] (((typeinfo name|typeinfo|vtable) for )?ORVA::|zc_)")
      message(FATAL_ERROR "${kind}: the library exports a name not its own: ${export}")
    endif()
  endforeach()
  if(kind STREQUAL "static")
    if(NOT EXISTS "${libdir}/libzeroconfig.a")
      message(FATAL_ERROR "static: no libzeroconfig.a in ${libdir}")
    endif()
    global_names("${libdir}/libzeroconfig.a" names)
    if(names)
      message(FATAL_ERROR "static: libzeroconfig.a defines names in the global namespace: ${names}")
    endif()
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
