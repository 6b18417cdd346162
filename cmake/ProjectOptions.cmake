# Shared warning, hardening and sanitizer settings, linked by every target.
add_library(zeb_warnings INTERFACE)
add_library(zeb::warnings ALIAS zeb_warnings)
target_compile_options(zeb_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
# clang checks the lock annotations (core/thread_annotations.h): which lock guards
# which field, and which functions need it held. The fuzz build is clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(zeb_warnings INTERFACE -Wthread-safety)
endif()
if(ZEB_WARNINGS_AS_ERRORS)
  target_compile_options(zeb_warnings INTERFACE -Werror)
endif()

add_library(zeb_sanitizers INTERFACE)
add_library(zeb::sanitizers ALIAS zeb_sanitizers)
if(ZEB_SANITIZER STREQUAL "address")
  target_compile_options(zeb_sanitizers INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zeb_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(ZEB_SANITIZER STREQUAL "thread")
  target_compile_options(zeb_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zeb_sanitizers INTERFACE -fsanitize=thread)
elseif(NOT ZEB_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown ZEB_SANITIZER '${ZEB_SANITIZER}'")
endif()

add_library(zeb_options INTERFACE)
add_library(zeb::options ALIAS zeb_options)
target_link_libraries(zeb_options INTERFACE zeb_warnings zeb_sanitizers)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND ZEB_SANITIZER STREQUAL "")
  target_compile_options(zeb_options INTERFACE -fstack-protector-strong -D_FORTIFY_SOURCE=2)
  target_link_options(zeb_options INTERFACE -Wl,-z,relro,-z,now)
endif()

# zeb_module(name SOURCES ... [DEPS ...]): one static library per module,
# with the alias zeb::name and the source root on its include path.
function(zeb_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  add_library(zeb::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/libs)
  target_link_libraries(${name} PUBLIC zeb::options ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# zeb_add_subdirectories(dir): adds every direct subfolder that has a CMakeLists.txt,
# in name order, so modules are added without editing a shared list.
function(zeb_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# zeb_test(name SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name]): one GoogleTest
# executable registered with CTest; tests sharing a RESOURCE_LOCK never run at the same time.
# Its main (tests/support/test_main.cpp) fixes TZ and the locale and names the
# program and test-data folders (ZEB_BIN_DIR, ZEB_TEST_DATA).
function(zeb_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zeb::options zeb::testmain zeb::testsupport ${T_DEPS} GTest::gmock GTest::gtest)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
