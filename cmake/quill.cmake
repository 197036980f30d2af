# quill_library(NAME DIR <folder> [LIBS ...])
# A static library of every .cpp in one role folder (not below it).
function(quill_library name)
  cmake_parse_arguments(Q "" "DIR" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${Q_DIR}/*.cpp")
  if(NOT _src)
    # A role folder with nothing built yet still makes a library.
    set(_src "${CMAKE_BINARY_DIR}/quill_empty.cpp")
    if(NOT EXISTS "${_src}")
      file(WRITE "${_src}" "")
    endif()
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/host")
  target_link_libraries(${name} PUBLIC ${Q_LIBS})
endfunction()

# quill_test(NAME <exe> LABELS <labels> SOURCES ... LIBS ... [DISCOVER] [GUI])
# One test program. DISCOVER registers each GoogleTest case as its own ctest
# test (discovered when ctest runs); otherwise the program is one ctest test.
# GUI marks a program that shows a web view (any that links quill_test_app
# does): the sanitizer build leaves those out (WebKit itself is not sanitized).
# ctest runs the program, and its listing for discovery, through
# scripts/test-session: a private display, session bus, keyring and home, so
# that a test never reaches the desktop of whoever runs it; started by hand,
# a test program goes through it by itself (support/private_session.cpp).
function(quill_test)
  cmake_parse_arguments(Q "DISCOVER;GUI" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(QUILLORY_SANITIZE AND (Q_GUI OR "quill_test_app" IN_LIST Q_LIBS))
    return()
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/private_session.cpp")
  target_link_libraries(${Q_NAME} PRIVATE ${Q_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${Q_NAME} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${Q_NAME} PRIVATE
    QUILL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_property(TARGET ${Q_NAME} PROPERTY CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/test-session")
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  if(Q_DISCOVER)
    gtest_discover_tests(${Q_NAME} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${Q_LABELS}" TIMEOUT ${Q_TIMEOUT})
  else()
    add_test(NAME ${Q_NAME} COMMAND ${Q_NAME})
    set_tests_properties(${Q_NAME} PROPERTIES LABELS "${Q_LABELS}" TIMEOUT ${Q_TIMEOUT})
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt (one
# folder per area in tests/, bench/ and fuzz/).
function(quill_add_area_folders)
  file(GLOB _areas LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_area IN LISTS _areas)
    if(IS_DIRECTORY "${_area}" AND EXISTS "${_area}/CMakeLists.txt")
      add_subdirectory("${_area}")
    endif()
  endforeach()
endfunction()

# quill_apply_warnings(<dir>)
# Sets the project's warnings on every target built in <dir> and below.
function(quill_apply_warnings dir)
  # g++ 12 reports a json held in a std::expected as maybe uninitialized where it is not.
  set(_flags -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  if(QUILLORY_WERROR)
    list(APPEND _flags -Werror)
  endif()
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${_target} PRIVATE ${_flags})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    quill_apply_warnings("${_sub}")
  endforeach()
endfunction()
