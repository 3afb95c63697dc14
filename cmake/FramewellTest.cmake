# framewell_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [QT_MAIN] [LAUNCHER program])
# QT_MAIN: the suite runs inside a QApplication (link fw_test_support_qtmain instead of gtest_main).
# LAUNCHER: a program that runs the suite (listing its tests too), given the command line.
# One GoogleTest executable; each TEST becomes a ctest case with a writable Mesa shader cache in
# the build tree. Tests isolate their runtime and configuration folders themselves
# (fw::test::IsolatedEnvironment), since ctest runs them in parallel.
function(framewell_add_test name)
  cmake_parse_arguments(T "QT_MAIN" "TIMEOUT;LAUNCHER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT_MAIN)
    set(main fw_test_support_qtmain)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${main} GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FRAMEWELL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    FRAMEWELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FRAMEWELL_BUILD_DATADIR="${FRAMEWELL_BUILD_DATADIR}")
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels "")
  if(T_LABELS)
    set(labels LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${labels}
    ENVIRONMENT "MESA_SHADER_CACHE_DIR=${CMAKE_BINARY_DIR}/mesa-shader-cache")
endfunction()
