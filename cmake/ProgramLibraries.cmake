# The program's own code: a static library per folder, named brivane_<folder>, that links
# only the folders below it (base < api, rtc < content < cef, dialogs, preview < room < app).
# A call that runs back up does not link, and the layer check below runs before any of them
# is compiled, so an include that runs back up does not build either.

# One precompiled header for every folder library that uses the toolkit.
# A target that takes it must be compiled with the same definitions, so it takes the same
# libraries' usage requirements too.
set(BRV_PCH_LIBS Qt5::Widgets nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt)
add_library(brivane_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/precompiled.cpp)
target_link_libraries(brivane_pch PUBLIC ${BRV_PCH_LIBS})
target_precompile_headers(brivane_pch PRIVATE
  <string> <vector> <map> <memory> <mutex> <functional>
  <nlohmann/json.hpp> <spdlog/spdlog.h>)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE BRV_PROGRAM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/base/*.h ${CMAKE_SOURCE_DIR}/base/*.cpp
  ${CMAKE_SOURCE_DIR}/api/*.h ${CMAKE_SOURCE_DIR}/api/*.cpp
  ${CMAKE_SOURCE_DIR}/rtc/*.h ${CMAKE_SOURCE_DIR}/rtc/*.cpp
  ${CMAKE_SOURCE_DIR}/content/*.h ${CMAKE_SOURCE_DIR}/content/*.cpp
  ${CMAKE_SOURCE_DIR}/cef/*.h ${CMAKE_SOURCE_DIR}/cef/*.cpp
  ${CMAKE_SOURCE_DIR}/dialogs/*.h ${CMAKE_SOURCE_DIR}/dialogs/*.cpp
  ${CMAKE_SOURCE_DIR}/preview/*.h ${CMAKE_SOURCE_DIR}/preview/*.cpp
  ${CMAKE_SOURCE_DIR}/room/*.h ${CMAKE_SOURCE_DIR}/room/*.cpp
  ${CMAKE_SOURCE_DIR}/app/*.h ${CMAKE_SOURCE_DIR}/app/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/platform/*.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/layers.checked
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layers.checked
  DEPENDS ${BRV_PROGRAM_SOURCES} ${CMAKE_SOURCE_DIR}/scripts/check-layers
  COMMENT "Checking that the program's folders include one another downwards only"
  VERBATIM)
add_custom_target(brivane_layers DEPENDS ${CMAKE_BINARY_DIR}/layers.checked)

# brv_program_library(name SOURCES ... [NO_PCH])
function(brv_program_library name)
  cmake_parse_arguments(L "NO_PCH" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  add_dependencies(${name} brivane_layers)
  if(NOT L_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM brivane_pch)
    target_link_libraries(${name} PUBLIC ${BRV_PCH_LIBS})
  endif()
endfunction()
