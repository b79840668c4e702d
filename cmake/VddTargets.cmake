# Shared compile settings and helpers for every target of the project.

add_library(vdd_build_flags INTERFACE)
target_compile_options(vdd_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wnull-dereference -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(VDD_WERROR)
  target_compile_options(vdd_build_flags INTERFACE -Werror)
endif()
if(VDD_SANITIZE)
  target_compile_options(vdd_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vdd_build_flags INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(vdd_build_flags INTERFACE ${PROJECT_SOURCE_DIR}/src)

# vdd_layer(NAME SOURCES... DEPENDS libs...): one static library per layer.
# Every layer lives in libvdd.so in the end; tests link the layers directly
# so that they can reach internals that the shared library does not export.
function(vdd_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC vdd_build_flags ${L_DEPENDS})
  target_compile_definitions(${name} PRIVATE VDD_BUILDING)
endfunction()

# vdd_test(NAME TIER SOURCES... LIBS libs...): a GoogleTest binary whose cases
# become ctest tests labelled with their tier (unit, sim, e2e, netns, fuzz).
function(vdd_test name tier)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vdd_build_flags ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${tier} TIMEOUT ${T_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

if(VDD_FUZZ)
  target_compile_options(vdd_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# vdd_fuzz(NAME SOURCES... LIBS libs... [CORPUS dir]): a libFuzzer target, run
# by ctest (label fuzz) for a bounded time from its seed corpus.
set(VDD_FUZZ_SECONDS 30 CACHE STRING "How long ctest runs each fuzz target")
function(vdd_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE vdd_build_flags ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${work})
  set(seeds "")
  if(F_CORPUS)
    set(seeds ${F_CORPUS})
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${VDD_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${work} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
