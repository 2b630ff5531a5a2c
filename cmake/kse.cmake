# Helpers shared by every folder's CMakeLists.txt.
#
#   kse_library(<name> [SHARED] [SUBDIRS <folders>...] [DEPS <targets>...])
#       a static library (with SHARED: lib<name>.so in build/lib) of every
#       *.cpp/*.c directly in the folder and in
#       the sub-folders named (a large library split by concern);
#       headers are included from the repository root
#       ("general/lib/al_1/stream/al_stream.h").
#   kse_tests(<name> [PGCLUSTER] [LOCK <name>] [SERIAL <filter>] [SUBDIRS <folders>...] [DEPS <targets>...]
#             [PROGRAM <program> SOURCES <files>...])
#       one GoogleTest program <name>_test of every test/*.cpp of the folder
#       and of the sub-folders named,
#       registered with CTest. With PROGRAM, a second test program of the
#       folder's library, named <program>, of the SOURCES given (paths
#       below the folder) instead: the same test files built against other
#       libraries than the first program's (one program may link only one
#       of two libraries that define the same entry points).
#       Every test program runs with KSE_REGISTRY in the build folder
#       (test/support/test_environment.cpp). Test programs get KSE_SOURCE_DIR and
#       KSE_BINARY_DIR as compile-time macros (a value of the same name in
#       the environment may override them). Leak detection is off in test
#       programs (test/support/sanitizer_options.cpp). Every test program
#       links the shared test support (test/support/kse_test.h).
#       Its sources are compiled in batches of KSE_TEST_UNITY_BATCH files
#       (one compiler run a batch, in the order of their names), so the
#       names a test file defines outside a function (also in its anonymous
#       namespace) must not clash with those of the other test files of the
#       program: a file that needs such names puts them in a namespace of
#       its own (named after the file).
#       With PGCLUSTER the tests need the PostgreSQL test cluster: they
#       require the CTest fixture "pgcluster" (started once per ctest run by
#       scripts/pgcluster, stopped after the last of them, also on failure)
#       and find it through KSE_PGCLUSTER (source its "env" file for the
#       ODBC and psql variables). LOCK <name> gives every test of the program
#       the CTest resource lock <name>: programs that share tables of the
#       cluster never run side by side. SERIAL <filter> (a GoogleTest
#       filter such as "Suite.*:Other.*") runs the tests it matches alone,
#       with no other test beside them (tests whose servers, ports and
#       accounts of the machine do not stand the load of a full run).
#   kse_program(<name> [PEER] [MANUAL] SOURCES <files>... [DEPS <targets>...])
#       an executable in build/bin, the folder of the programs a user
#       runs. With PEER (a test peer, or a program that only tests
#       start) it lands in build/test-bin instead. With MANUAL (a program
#       for runs by hand that no test starts, such as the random-corruption
#       runs) it is built only when named (cmake --build build --target
#       <name>), also into build/test-bin.

function(kse_library name)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;SOURCES;SUBDIRS" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    foreach(sub ${ARG_SUBDIRS})
      file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
      list(APPEND srcs ${sub_srcs})
    endforeach()
  endif()
  if(ARG_SHARED)
    add_library(${name} SHARED ${srcs})
    kse_version_note(${name})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# kse_test_pch(<target>)
#   the precompiled header of the test programs (test/support/kse_test_pch.h)
#   for <target>: the first test program makes it, the others reuse it (they
#   compile with the same options; the definitions they add are not used in
#   the header).
function(kse_test_pch target)
  get_property(owner GLOBAL PROPERTY KSE_TEST_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/support/kse_test_pch.h)
    set_property(GLOBAL PROPERTY KSE_TEST_PCH_OWNER ${target})
  endif()
endfunction()

function(kse_tests name)
  if(NOT KSE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "PGCLUSTER" "LOCK;SERIAL;PROGRAM" "DEPS;SUBDIRS;SOURCES" ${ARGN})
  set(program ${name}_test)
  if(ARG_PROGRAM)
    set(program ${ARG_PROGRAM})
    set(srcs)
    foreach(src ${ARG_SOURCES})
      list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endforeach()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
    foreach(sub ${ARG_SUBDIRS})
      file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/test/*.cpp)
      list(APPEND srcs ${sub_srcs})
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  # The sanitizer options and the test environment (the registry stand-in
  # in the build folder), compiled once (without the precompiled header,
  # which would cost seconds for their few lines) and linked into every
  # test program as objects, so that they are never left out by the linker.
  if(NOT TARGET kse_test_startup)
    add_library(kse_test_startup OBJECT
      ${PROJECT_SOURCE_DIR}/test/support/sanitizer_options.cpp
      ${PROJECT_SOURCE_DIR}/test/support/test_environment.cpp)
    target_compile_definitions(kse_test_startup PRIVATE KSE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()
  add_executable(${program} ${srcs})
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests KSE_TEST_PROGRAM ON)
  if(KSE_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KSE_TEST_UNITY_BATCH})
    # A batch includes its test files, and GCC takes a fixture of a file's
    # anonymous namespace as the base of its tests for one in a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  kse_test_pch(${program})
  if(KSE_TEST_COMPILE_OPTIONS)
    target_compile_options(${program} PRIVATE ${KSE_TEST_COMPILE_OPTIONS})
  endif()
  target_link_libraries(${program} PRIVATE kse_test_startup ${name} ${ARG_DEPS} kse_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${program} PRIVATE
    KSE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KSE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(ARG_PGCLUSTER)
    gtest_discover_tests(${program}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KSE_PGCLUSTER=${KSE_PGCLUSTER_DIR}"
                 FIXTURES_REQUIRED pgcluster ${lock})
  elseif(ARG_SERIAL)
    gtest_discover_tests(${program}
      DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_SERIAL}"
      PROPERTIES ENVIRONMENT "KSE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${program}
      DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_SERIAL}" TEST_LIST ${program}_serial_TESTS
      PROPERTIES ENVIRONMENT "KSE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${program}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KSE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# kse_programs_below(<folder> <folder of the programs> <variable>)
#   the executable targets defined in <folder> or a folder below it whose
#   programs land in <folder of the programs> (build/bin, build/tests, ...).
function(kse_programs_below dir out_dir variable)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
    if(type STREQUAL "EXECUTABLE" AND out STREQUAL out_dir)
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kse_programs_below(${sub} ${out_dir} below)
    list(APPEND found ${below})
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# kse_other_test_programs(<folder>)
#   the test compile options (KSE_TEST_COMPILE_OPTIONS) for the test
#   programs that the folders below <folder> make themselves (an
#   add_executable into build/tests instead of kse_tests); called once, after
#   every folder is added.
function(kse_other_test_programs dir)
  kse_programs_below(${dir} ${CMAKE_BINARY_DIR}/tests targets)
  foreach(t ${targets})
    get_target_property(made ${t} KSE_TEST_PROGRAM)
    if(NOT made)
      target_compile_options(${t} PRIVATE ${KSE_TEST_COMPILE_OPTIONS})
    endif()
  endforeach()
endfunction()

function(kse_program name)
  cmake_parse_arguments(ARG "MANUAL;PEER" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_MANUAL)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  kse_version_note(${name})
  if(ARG_MANUAL OR ARG_PEER)
    kse_peer_program(${name})
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()

# kse_version_note(<target> [VERSION <a.b.c.d>] [TEXT <file-version text>])
#   writes the version note that get_bin_version and get_DLL_version read
#   into the program or shared library <target>: the project's version, or
#   the one given; the text defaults to the version.
function(kse_version_note target)
  cmake_parse_arguments(ARG "" "VERSION;TEXT" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT ARG_TEXT)
    set(ARG_TEXT ${ARG_VERSION})
  endif()
  string(REPLACE "." ";" parts "${ARG_VERSION}.0.0.0")
  list(GET parts 0 KSE_NOTE_MAJOR)
  list(GET parts 1 KSE_NOTE_MINOR)
  list(GET parts 2 KSE_NOTE_PATCH)
  list(GET parts 3 KSE_NOTE_BUILD)
  set(KSE_NOTE_TEXT "${ARG_TEXT}")
  set(note ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kse_version_note.c.in ${note} @ONLY)
  target_sources(${target} PRIVATE ${note})
  set_source_files_properties(${note} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kse_peer_program(<target>)
#   puts the program <target> (a test peer, a test's own program or a manual
#   run) into build/test-bin, out of the user's build/bin; a copy that an
#   earlier build left in build/bin is removed.
function(kse_peer_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  file(REMOVE ${CMAKE_BINARY_DIR}/bin/${target})
endfunction()

# kse_benchmark(<name> SOURCES <files>... [DEPS <targets>...])
#   a Google Benchmark program in build/bench, built only with KSE_BENCH.
function(kse_benchmark name)
  if(NOT KSE_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# kse_object_fixtures(<name> <macro>)
#   the compiled objects that the tests of <name> use, made by the
#   independent object writer peer (test/peers/objwriter) from the folder's
#   test/objects.json whenever either changes, into <build folder>/fixtures;
#   the test program gets that folder as the compile-time macro <macro>.
function(kse_object_fixtures name macro)
  if(NOT TARGET ${name}_test)
    return()
  endif()
  set(fixtures ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
  set(peer ${PROJECT_SOURCE_DIR}/test/peers/objwriter/kobjwriter.py)
  set(specs ${CMAKE_CURRENT_SOURCE_DIR}/test/objects.json)
  add_custom_command(
    OUTPUT ${fixtures}/stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fixtures}
    COMMAND python3 ${peer} --fixtures ${specs} ${fixtures}
    COMMAND ${CMAKE_COMMAND} -E touch ${fixtures}/stamp
    DEPENDS ${peer} ${specs}
    COMMENT "Object writer peer: test objects of ${name}")
  add_custom_target(${name}_fixtures DEPENDS ${fixtures}/stamp)
  add_dependencies(${name}_test ${name}_fixtures)
  target_compile_definitions(${name}_test PRIVATE ${macro}="${fixtures}")
endfunction()
