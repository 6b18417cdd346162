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

# zeb_include_root(target prefix folder [FILES file...]): the target's include root, a
# folder of the build tree (include/<target>/) that holds only <prefix>: a link to
# <folder>, or with FILES links to those files of <folder>. Subfolders that are modules of
# their own (they have a CMakeLists.txt) are left out. The root is the target's only
# include folder of the project and reaches only the targets that link it (PUBLIC, or
# INTERFACE for an interface library): an include of an undeclared target is not found.
# The links are listed in the target's ZEB_INCLUDE_LINKS ("<include path>=<file or folder>").
function(zeb_include_root target prefix folder)
  cmake_parse_arguments(R "" "" "FILES" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  set(links)
  if(R_FILES)
    foreach(f ${R_FILES})
      list(APPEND links "${prefix}/${f}=${folder}/${f}")
    endforeach()
  else()
    file(GLOB nested RELATIVE ${folder} ${folder}/*/CMakeLists.txt)
    if(nested)
      # A nested module is left out: link every other entry on its own.
      list(TRANSFORM nested REPLACE "/CMakeLists.txt$" "")
      file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*)
      list(REMOVE_ITEM entries ${nested} CMakeLists.txt)
      foreach(e ${entries})
        list(APPEND links "${prefix}/${e}=${folder}/${e}")
      endforeach()
    else()
      list(APPEND links "${prefix}=${folder}")
    endif()
  endif()
  foreach(link ${links})
    string(REPLACE "=" ";" parts "${link}")
    list(GET parts 0 path)
    list(GET parts 1 real)
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${real} ${root}/${path} SYMBOLIC)
  endforeach()
  set_property(TARGET ${target} PROPERTY ZEB_INCLUDE_LINKS "${links}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# zeb_module(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]): one static library per module,
# with the alias zeb::name. Its headers are included by their folder below src/ or libs/
# (below the top folder elsewhere): "cameras/camera_db.h", "ui/qt/main_window.h",
# "webserver/auth.h"; a module sees only its own headers and those of the modules it
# declares (directly or through their PUBLIC dependencies).
function(zeb_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  add_library(zeb::${name} ALIAS ${name})
  zeb_module_prefix(prefix)
  zeb_include_root(${name} ${prefix} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC zeb::options ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# zeb_module_prefix(var): the include prefix of the current folder: its path below src/
# or libs/, or below the top folder.
function(zeb_module_prefix var)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^(src|libs)/" "" rel "${rel}")
  set(${var} ${rel} PARENT_SCOPE)
endfunction()

# zeb_write_include_map(file): every target of the build with its folder, sources,
# dependencies and include links, for scripts/check-includes.py. Paths are relative to
# the source folder. Lines: "target <name> <type> <folder>", "source <name> <file>",
# "link <name> <dep>" (what the target's own files may include), "public <name> <dep>"
# (what reaches the target's dependents) and "root <name> <include path> <file or folder>".
function(zeb_write_include_map file)
  zeb_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(lines "source-dir ${PROJECT_SOURCE_DIR}")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rdir ${PROJECT_SOURCE_DIR} ${dir})
    if(rdir STREQUAL "")
      set(rdir .)
    endif()
    list(APPEND lines "target ${t} ${type} ${rdir}")
    get_property(sources TARGET ${t} PROPERTY SOURCES)
    foreach(s ${sources})
      if(NOT s MATCHES "^\\$<")
        get_filename_component(s ${s} ABSOLUTE BASE_DIR ${dir})
        file(RELATIVE_PATH rs ${PROJECT_SOURCE_DIR} ${s})
        if(NOT rs MATCHES "^\\.\\./")
          list(APPEND lines "source ${t} ${rs}")
        endif()
      endif()
    endforeach()
    get_property(public_deps TARGET ${t} PROPERTY INTERFACE_LINK_LIBRARIES)
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(link_deps ${public_deps})
    else()
      get_property(link_deps TARGET ${t} PROPERTY LINK_LIBRARIES)
    endif()
    foreach(kind link public)
      foreach(d ${${kind}_deps})
        if(TARGET ${d})
          get_target_property(aliased ${d} ALIASED_TARGET)
          if(aliased)
            set(d ${aliased})
          endif()
          if(d IN_LIST targets)
            list(APPEND lines "${kind} ${t} ${d}")
          endif()
        endif()
      endforeach()
    endforeach()
    get_property(links TARGET ${t} PROPERTY ZEB_INCLUDE_LINKS)
    foreach(link ${links})
      string(REPLACE "=" ";" parts "${link}")
      list(GET parts 0 path)
      list(GET parts 1 real)
      file(RELATIVE_PATH rreal ${PROJECT_SOURCE_DIR} ${real})
      list(APPEND lines "root ${t} ${path} ${rreal}")
    endforeach()
  endforeach()
  list(JOIN lines "\n" content)
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}\n" @ONLY)
endfunction()

# zeb_collect_targets(dir var): the build targets of dir and all folders below it.
function(zeb_collect_targets dir var)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zeb_collect_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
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

# zeb_test(name SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name] [ONE_PROCESS]):
# one GoogleTest executable registered with CTest; tests sharing a RESOURCE_LOCK never run at
# the same time. ONE_PROCESS: the executable is one CTest test (its cases share a costly
# fixture started once), else each case is a test of its own.
# Its main (tests/support/test_main.cpp) fixes TZ and the locale and names the
# program and test-data folders (ZEB_BIN_DIR, ZEB_TEST_DATA).
function(zeb_test name)
  cmake_parse_arguments(T "ONE_PROCESS" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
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
  if(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
