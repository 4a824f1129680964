# How long one test may run: the run's own limit (scripts/run-tests gives ctest the same). Tests
# wait for the events they need, which on a busy machine take as long as it needs; the run
# bounds them, not a shorter limit of their own.
set(DUVO_TEST_TIMEOUT 600)

# A module is a folder of areas (one subfolder each) with a tests/ folder beside them. Sources
# are globbed through the areas so that adding a type means adding its file pair, nothing more.
function(duvo_module_sources out folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  list(FILTER sources EXCLUDE REGEX "^${folder}/tests/")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# One test executable per module: every tests/*.cpp, discovered by ctest before each run.
# Small programs that tests start live in tests/helpers/, one executable per file.
# OWN_MAIN: the module's tests bring their own main() instead of GoogleTest's.
# ONE_AT_A_TIME: the module's tests share something only one process can hold (a well-known
# name on the session bus), so ctest never runs two of them at once; other modules' tests
# still run beside them.
# SESSION <gtest filter>: tests that drive the session's screen saver or its accessibility
# switch. The App tests stand in for the screen saver under its well-known name and turn the
# switch, one at a time under the DuvoApp lock: these take that lock too, or they would talk to
# a stand-in or find the switch turned under them.
# ELSEWHERE <gtest filter>: tests that need a set-up of their own, run by the ctest entries that
# make it (scripts/with-pipewire with the audio driver); on their own they could only skip.
# Every test is labelled with its module's name, which tells scripts/test what may run again.
function(duvo_module_tests module)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;ONE_AT_A_TIME" "" "SESSION;ELSEWHERE")
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
                                           ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${module}Tests ${test_sources})
  target_link_libraries(${module}Tests PRIVATE ${module} GTest::gtest GTest::gmock ${arg_UNPARSED_ARGUMENTS})
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${module}Tests PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${module}Tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${module}Tests PRIVATE
    DUVO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    DUVO_TEST_HELPERS="${CMAKE_CURRENT_BINARY_DIR}/tests/helpers")
  set(lock)
  if(arg_ONE_AT_A_TIME)
    set(lock RESOURCE_LOCK ${module})
  endif()
  set(apart ${arg_SESSION} ${arg_ELSEWHERE})
  set(filter)
  if(apart)
    list(JOIN apart ":" apart)
    set(filter TEST_FILTER "-${apart}")
  endif()
  gtest_discover_tests(${module}Tests ${filter} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${DUVO_TEST_TIMEOUT} LABELS ${module} ${lock})
  if(arg_SESSION)
    list(JOIN arg_SESSION ":" session)
    gtest_discover_tests(${module}Tests TEST_FILTER ${session} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${DUVO_TEST_TIMEOUT} LABELS ${module} RESOURCE_LOCK DuvoApp)
  endif()

  file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/helpers/*.cpp)
  foreach(helper ${helper_sources})
    get_filename_component(name ${helper} NAME_WE)
    add_executable(${name} ${helper})
    target_link_libraries(${name} PRIVATE ${module} ${arg_UNPARSED_ARGUMENTS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tests/helpers)
    add_dependencies(${module}Tests ${name})
  endforeach()
endfunction()

# The sanitized build's time goes mostly to the application's modules, whose every source reads
# the same Qt and standard headers: there each such target parses them once, into a
# precompiled header with the extra headers given. The plain build is left as it is. No X11,
# GLib or GStreamer header goes in: their macros (None, Bool, signals) would reach every source.
function(duvo_precompiled_headers target)
  if(NOT DUVO_SANITIZE)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set> <string> <vector>
    <QCoreApplication> <QGuiApplication> <QImage> <QObject> <QPointer> <QQmlEngine> <QQuickItem> <QQuickWindow>
    <QSettings> <QString> <QTimer> <QVariant> ${ARGN})
endfunction()
