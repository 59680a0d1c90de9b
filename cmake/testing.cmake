# GoogleTest: Debian's package natively, built from Debian's source package
# (/usr/src/googletest) with the cross toolchain for Windows.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Tests under wine get their own prefix inside the build tree.
set(VANT_TEST_ENV "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")

# vant_add_gtest(NAME name SOURCES ... [LIBS ...] [ENV VAR=value ...])
# Natively each test case is a ctest test; under wine the whole program is
# one ctest test, since listing the cases would start wine once per case.
function(vant_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  vant_warnings(${T_NAME})
  if(CMAKE_CROSSCOMPILING)
    target_link_options(${T_NAME} PRIVATE -static)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${VANT_TEST_ENV}"
                                              FIXTURES_REQUIRED wineprefix)
  else()
    if(T_ENV)
      gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${T_ENV}")
    else()
      gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# vant_add_renderer_gtest(NAME name SOURCES ... [LIBS ...] [MODULE])
# A test program of the renderer's rooms (Linux only: the Windows build has
# no renderer). MODULE: it renders through the built module, whose path it
# is handed as VANT_MODULE_PATH.
function(vant_add_renderer_gtest)
  cmake_parse_arguments(T "MODULE" "NAME" "SOURCES;LIBS" ${ARGN})
  vant_add_gtest(NAME ${T_NAME} SOURCES ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/library_leaks.cpp
                 LIBS vantorelle_run ${T_LIBS})
  if(T_MODULE)
    target_compile_definitions(${T_NAME} PRIVATE VANT_MODULE_PATH="$<TARGET_FILE:qvvantorelle>")
    add_dependencies(${T_NAME} qvvantorelle)
  endif()
endfunction()
