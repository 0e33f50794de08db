# kavio_module(<name> [DEPS <module>...] [LIBS <target>...])
# Builds src/<name>/*.cpp into the static library kavio_<name>. The executable and
# the tests link these same libraries.
function(kavio_module name)
  cmake_parse_arguments(M "NO_PCH" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # Toolkit-specific files (*_gtk.cpp) build as libraries of their own.
  list(FILTER sources EXCLUDE REGEX "_gtk\\.cpp$")
  if(NOT sources)
    # A module that is only headers so far.
    add_library(kavio_${name} INTERFACE)
    target_include_directories(kavio_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    foreach(dep IN LISTS M_DEPS)
      target_link_libraries(kavio_${name} INTERFACE kavio_${dep})
    endforeach()
    return()
  endif()
  add_library(kavio_${name} STATIC ${sources})
  target_include_directories(kavio_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kavio_${name} PUBLIC nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(kavio_${name} PUBLIC kavio_${dep})
  endforeach()
  if(M_LIBS)
    target_link_libraries(kavio_${name} PUBLIC ${M_LIBS})
  endif()
  if(NOT M_NO_PCH)
    target_precompile_headers(kavio_${name} REUSE_FROM kavio_pch)
  endif()
endfunction()

# kavio_test_module(<name> [TIMEOUT <seconds>] [PARTS <n>] [SECONDS <s>] [LIBS <target>...] [HEAVY <suite>...]):
# tests/<name>/*.cpp into test_<name>, linked with kavio_<name> and the test
# kit.
#
# What a full run (scripts/test.sh, CI) runs of it: the binary split into
# PARTS parts (one unless given), each one process that runs its tests once
# in a shuffled order (<name>.ShuffledPart<i>of<n>, label "parts"). Which test
# falls in which part, and the order, are drawn from the run's seed
# (KAVIO_TEST_SEED, tests/testkit/main.cpp): the parts hold every test, and
# each run puts other tests together in one process, so a test that leans on
# another's leftovers (a registration, a hook, a thread, a file, a process)
# fails sooner or later. Each run draws a new seed, so a second pass in the
# same process would mostly test what the next run tests anyway, at twice the
# cost; a test leaning on its own leftovers from a first round is what the
# repeated run of a binary one works on finds (--gtest_repeat). A failing
# seed replays its part as the part's first line prints it.
# A part may take six times TIMEOUT (120 s unless given), and at least
# 1800 s. SECONDS: about how long one pass over the binary's tests takes in
# the sanitizer build (30 unless given); a part's CTest COST is its share, so
# a run without earlier timings (a fresh clone) starts the longest parts first
# and the short ones fill the end, instead of starting them in the order the
# binaries are defined.
#
# Each test case is also a CTest entry of its own (label "single", TIMEOUT
# each), to run one by hand (ctest -R); a full run leaves them out, since the
# parts run every case already. The cases of a HEAVY suite start a real window
# or browser (a display server, the engine's processes, the program itself):
# they are left out of the parts and run as their own entries (label "heavy"),
# each counting as KAVIO_HEAVY_TEST_SLOTS of a parallel run's slots and taking
# one slot of the "display" resource: the test command's resource file
# (scripts/test.sh) gives a quarter as many of those as it runs tests at once,
# so that a run never starts more of them at once than the machine can give
# their waits. They start first, beside the parts, rather than one after
# another at the end of the run.
#
# Every entry finds the machine's own python3 (Debian's, with the modules the
# set-up installs) before any other in PATH: a version manager's python3 in
# front of it (pyenv's shim runs some twenty shell scripts before the
# interpreter, ten times the interpreter's own start) costs every test that
# reads a file with Python, and the tests do that hundreds of times a run.
# Only python3 is put first, from a folder that holds nothing else: node, git,
# curl and the rest are found as PATH has them.
set(KAVIO_TEST_PATH_FIRST "")
if(EXISTS /usr/bin/python3)
  set(kavio_test_python_dir ${CMAKE_BINARY_DIR}/test-python)
  file(MAKE_DIRECTORY ${kavio_test_python_dir})
  file(CREATE_LINK /usr/bin/python3 ${kavio_test_python_dir}/python3 SYMBOLIC)
  set(KAVIO_TEST_PATH_FIRST "PATH=path_list_prepend:${kavio_test_python_dir}")
endif()
set(KAVIO_HEAVY_TEST_SLOTS 2)
set(KAVIO_HEAVY_TEST_PROPERTIES PROCESSORS ${KAVIO_HEAVY_TEST_SLOTS} RESOURCE_GROUPS display:1 COST 2000)
function(kavio_test_module name)
  if(NOT KAVIO_CXX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;PARTS;SECONDS" "LIBS;HEAVY" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_PARTS)
    set(T_PARTS 1)
  endif()
  if(NOT T_SECONDS)
    set(T_SECONDS 30)
  endif()
  math(EXPR part_cost "${T_SECONDS} / ${T_PARTS}")
  math(EXPR part_timeout "${T_TIMEOUT} * 6")
  if(part_timeout LESS 1800)
    set(part_timeout 1800)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE kavio_${name} kavio_testkit kavio_sanitizer_options ${T_LIBS})
  target_precompile_headers(test_${name} REUSE_FROM kavio_testkit)
  # Tests that drive the real executable as a child find it through
  # testkit/build_paths.hpp. It is built before the binary is linked, not
  # before its files compile: those start as soon as the test kit is there,
  # beside the rest of the build.
  set_property(TARGET test_${name} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:kavio-mini>)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Each case's label (and a HEAVY one's weight), read by CTest after the
  # discovered list (test_<name>_TESTS) is defined.
  set(heavy_match "NO_HEAVY_SUITE")
  if(T_HEAVY)
    list(JOIN T_HEAVY "|" heavy_match)
  endif()
  list(JOIN KAVIO_HEAVY_TEST_PROPERTIES " " heavy_properties)
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_labels.cmake)
  file(WRITE ${labels_file}
       "foreach(test IN LISTS test_${name}_TESTS)\n"
       "  if(test MATCHES \"^(${heavy_match})\\\\.\")\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES ${heavy_properties} LABELS heavy)\n"
       "  else()\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES LABELS single)\n"
       "  endif()\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION \"${KAVIO_TEST_PATH_FIRST}\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  set(part_args --gtest_shuffle)
  if(T_HEAVY)
    list(TRANSFORM T_HEAVY APPEND ".*" OUTPUT_VARIABLE heavy_patterns)
    list(JOIN heavy_patterns ":" heavy_filter)
    list(APPEND part_args "--gtest_filter=-${heavy_filter}")
  endif()
  # The split is checked against what the binary draws (TestSplit).
  set_property(GLOBAL PROPERTY KAVIO_TEST_PARTS_${name} ${T_PARTS})
  foreach(part RANGE 1 ${T_PARTS})
    set(entry ${name}.ShuffledPart${part}of${T_PARTS})
    add_test(NAME ${entry} COMMAND test_${name} ${part_args})
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${part_timeout} COST ${part_cost} LABELS parts
                         ENVIRONMENT "KAVIO_TEST_PART=${part}/${T_PARTS}"
                         ENVIRONMENT_MODIFICATION "${KAVIO_TEST_PATH_FIRST}")
  endforeach()
endfunction()

# kavio_embed(<module> <file under resources/> <function>): the file's bytes as
# `std::string_view kavio::<function>()` in the module's library, regenerated
# whenever the file changes. Text that is not code (pages, scripts, templates)
# stays a real file that editors and linters see.
function(kavio_embed module file name)
  set(input ${PROJECT_SOURCE_DIR}/resources/${file})
  set(output ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
                             -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
                     DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
                     COMMENT "Embedding resources/${file}")
  target_sources(kavio_${module} PRIVATE ${output})
  # Bytes, not code: nothing to share with the module's other files.
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kavio_embed_directory(<target> <directory> <function>): every file below the
# directory (any depth) as one table, `std::span<const EmbeddedFile>
# kavio::<function>()` (lib/embedded_files.hpp), sorted by relative path, in the
# target's sources. The folder is globbed at configure time with
# CONFIGURE_DEPENDS, so a new or removed file needs no edit here; the table is
# regenerated whenever a file, the file list or the generator changes.
function(kavio_embed_directory target directory name)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${directory} ${directory}/*)
  list(SORT files)
  set(generated ${CMAKE_BINARY_DIR}/generated)
  set(output ${generated}/${name}.cpp)
  # The file list itself is an input: it changes (and so rebuilds the table)
  # when a file comes or goes.
  set(list_file ${generated}/${name}.files)
  list(JOIN files "\n" listing)
  file(WRITE ${list_file}.tmp "${listing}\n")
  file(COPY_FILE ${list_file}.tmp ${list_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${list_file}.tmp)
  list(TRANSFORM files PREPEND ${directory}/ OUTPUT_VARIABLE inputs)
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${directory})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -DROOT=${directory} -DSHOWN=${shown} -DLIST=${list_file}
                             -DOUTPUT=${output} -DNAME=${name} -P ${PROJECT_SOURCE_DIR}/cmake/embed_folder.cmake
                     DEPENDS ${inputs} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/embed_folder.cmake
                     COMMENT "Embedding ${shown}/")
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kavio_embed_folder(<module> <folder under resources/> <function>): the folder's
# files as one table in the module's library (kavio_embed_directory).
function(kavio_embed_folder module folder name)
  kavio_embed_directory(kavio_${module} ${PROJECT_SOURCE_DIR}/resources/${folder} ${name})
endfunction()
