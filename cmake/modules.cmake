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

# kavio_test_module(<name> [TIMEOUT <seconds>] [LIBS <target>...] [HEAVY <suite>...]):
# tests/<name>/*.cpp into test_<name>, linked with kavio_<name> and the test
# kit, each test case its own CTest entry (TIMEOUT each, 120 s unless given),
# and the whole binary once more as one entry (1800 s, or six times a longer
# TIMEOUT: it runs every case twice, one after another, beside the rest of a
# parallel run). The cases of a HEAVY suite start a real window or browser (a
# display server, the engine's processes, the program itself): each counts as
# KAVIO_HEAVY_TEST_SLOTS of a parallel run's slots, so that a run never starts
# more of them at once than the machine can give their waits.
set(KAVIO_HEAVY_TEST_SLOTS 4)
function(kavio_test_module name)
  if(NOT KAVIO_CXX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;HEAVY" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR whole_timeout "${T_TIMEOUT} * 6")
  if(whole_timeout LESS 1800)
    set(whole_timeout 1800)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE kavio_${name} kavio_testkit kavio_sanitizer_options ${T_LIBS})
  target_precompile_headers(test_${name} REUSE_FROM kavio_testkit)
  # Tests that drive the real executable as a child find it here.
  target_compile_definitions(test_${name} PRIVATE KAVIO_MINI_BIN="$<TARGET_FILE:kavio-mini>"
                             KAVIO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(test_${name} kavio-mini)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_HEAVY)
    # Read by CTest after the discovered list (test_<name>_TESTS) is defined.
    list(JOIN T_HEAVY "|" suites)
    set(heavy_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_heavy.cmake)
    file(WRITE ${heavy_file}
         "foreach(test IN LISTS test_${name}_TESTS)\n"
         "  if(test MATCHES \"^(${suites})\\\\.\")\n"
         "    set_tests_properties(\"\${test}\" PROPERTIES PROCESSORS ${KAVIO_HEAVY_TEST_SLOTS})\n"
         "  endif()\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${heavy_file})
  endif()
  # The whole binary in one process, twice, in a shuffled order: a test that
  # leans on another's leftovers (a registration, a hook, a file) fails here.
  # The HEAVY suites' cases leave it: they share nothing in the process (their
  # window or browser is a program of its own), run as their own entries
  # weighted as above, and here would start their windows on a machine no
  # longer held back for them.
  set(whole_args --gtest_repeat=2 --gtest_shuffle)
  if(T_HEAVY)
    list(TRANSFORM T_HEAVY APPEND ".*" OUTPUT_VARIABLE heavy_patterns)
    list(JOIN heavy_patterns ":" heavy_filter)
    list(APPEND whole_args "--gtest_filter=-${heavy_filter}")
  endif()
  add_test(NAME ${name}.WholeBinaryRepeatedShuffled COMMAND test_${name} ${whole_args})
  # These are the longest entries: a run without earlier timings (a fresh
  # clone) starts them first, so that none of them is left running alone at the end.
  set_tests_properties(${name}.WholeBinaryRepeatedShuffled PROPERTIES TIMEOUT ${whole_timeout} COST 1000)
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
