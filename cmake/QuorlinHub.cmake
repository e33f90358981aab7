# SPDX-License-Identifier: GPL-3.0-or-later
# Project-wide build settings, test registration and app-folder placement.

add_library(quorlinhub_settings INTERFACE)
target_compile_options(quorlinhub_settings INTERFACE
  -Wall -Wextra -Wshadow -Wold-style-cast -Wnon-virtual-dtor
  $<$<BOOL:${QUORLINHUB_WERROR}>:-Werror>)
target_compile_definitions(quorlinhub_settings INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER)
# Undefined behaviour stops the program like a memory error does, so no finding scrolls by
# unnoticed in a passing test.
if(QUORLINHUB_SANITIZE OR QUORLINHUB_FUZZ)
  target_compile_options(quorlinhub_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quorlinhub_settings INTERFACE -fsanitize=address,undefined)
endif()
# The fuzz build instruments every library for coverage; the targets add libFuzzer's main.
if(QUORLINHUB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORLINHUB_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  target_compile_options(quorlinhub_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()

# A program that belongs in the app folder beside the client.
function(quorlinhub_app_executable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QUORLINHUB_APP_DIR}")
endfunction()

# One test program per unit. Every test runs on the offscreen platform with its own
# XDG folders, so it never touches the user's hive, autostart entries or instance sockets,
# and with a wine prefix that does not exist unless the test makes it, never the user's.
#   quorlinhub_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [GUI] [LABELS <labels...>]
#                       [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>])
# GUI tests get a QApplication, the others a QCoreApplication.
function(quorlinhub_add_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    set(test_main quorlinhub_gui_test_main)
  else()
    set(test_main quorlinhub_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${test_main} quorlinhub_settings)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;QUORLINHUB_APP_DIR=${QUORLINHUB_APP_DIR};QUORLINHUB_SOURCE_DIR=${CMAKE_SOURCE_DIR};WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-never-made;${T_ENVIRONMENT}")
endfunction()
