# The tests of the Windows build (cmake/mingw-w64-x86_64.cmake), run as Windows programs through
# CMAKE_CROSSCOMPILING_EMULATOR (Wine). GoogleTest is compiled from Debian's source package
# (googletest, /usr/src/googletest). A test folder's executable takes the sources of that folder
# that build for Windows: a file that includes a POSIX-only header is left out, so a test that
# is made portable joins by itself.
set(LUMETRA_WINDOWS_TEST_AREAS
    unit/util unit/platform unit/lumetra/config unit/lumetra/library unit/lumetra/emulators)
set(posix_only "#include <(unistd|fcntl|dirent|signal|pwd)\\.h>|#include <(sys|netinet|arpa|linux)/|#include <openssl/|#include \"support/(server_fixture|emulator_env|update_keys|desktop_session|discord_fake|fake_service)\\.hpp\"|httplib::SSLServer")

function(lumetra_portable_sources out)
  set(kept)
  foreach(source ${ARGN})
    file(STRINGS ${source} posix REGEX "${posix_only}")
    if(NOT posix)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

set(GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source (Debian package googletest)")
if(NOT EXISTS ${GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest source in ${GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
lumetra_portable_sources(support_sources ${support_sources})
add_library(lumetra_test_support STATIC ${support_sources})
target_include_directories(lumetra_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lumetra_test_support PUBLIC lumetra_core gtest gmock PkgConfig::HTTPLIB)

set_source_files_properties(unit/util/similarity_test.cpp PROPERTIES
  COMPILE_DEFINITIONS LUMETRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

foreach(area_dir ${LUMETRA_WINDOWS_TEST_AREAS})
  get_filename_component(area ${area_dir} NAME)
  string(REGEX MATCH "^[a-z]+" kind ${area_dir})
  file(GLOB area_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area_dir}/*.cpp)
  lumetra_portable_sources(area_sources ${area_sources})
  if(NOT area_sources)
    continue()
  endif()
  set(target ${kind}_${area})
  add_executable(${target} ${area_sources})
  target_link_libraries(${target} PRIVATE lumetra_test_support gtest_main)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "WINEDEBUG=-all;LUMETRA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" TIMEOUT 600)
endforeach()

# A program for the library to launch, and the end-to-end run of lumetra.exe driven from Linux.
add_executable(game_stand_in windows/game_stand_in.cpp)
target_link_options(game_stand_in PRIVATE -municode)
find_program(LUMETRA_NODE node REQUIRED)
add_test(NAME windows_end_to_end
         COMMAND ${LUMETRA_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/windows/end_to_end.test.mjs)
set_tests_properties(windows_end_to_end PROPERTIES TIMEOUT 600 ENVIRONMENT
  "LUMETRA_EXE=$<TARGET_FILE:lumetra>;LUMETRA_GAME_STAND_IN=$<TARGET_FILE:game_stand_in>;WINE=${LUMETRA_WINE};LUMETRA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# Every test runs in one Wine prefix of the build folder, made without a display before the
# first test; its Wine server is stopped after the last, so nothing stays behind.
set(LUMETRA_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_env WINEPREFIX=${LUMETRA_WINEPREFIX} WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
             "WINEDLLOVERRIDES=mscoree,mshtml=")
get_filename_component(wine_dir ${LUMETRA_WINE} DIRECTORY)
add_test(NAME wine_prefix COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${LUMETRA_WINE} wineboot --init)
add_test(NAME wine_server_stop
         COMMAND ${CMAKE_COMMAND} -E env ${wine_env} sh -c "${wine_dir}/wineserver -k; exit 0")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine)
get_property(all_tests DIRECTORY PROPERTY TESTS)
foreach(test ${all_tests})
  if(NOT test MATCHES "^wine_")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${wine_env})
  endif()
endforeach()
