# The built-in rule catalogue as ready tables. The generator reads the pack texts with the
# program's own reader, checks every rule (required fields; the pattern compiles) and writes the
# rule records and the literal analysis of every pattern as C++ tables; the core library compiles
# them, so a run neither parses nor validates the catalogue. A catalogue that fails its checks
# fails the build.
set(MURKWALL_CATALOGUE_DIR ${CMAKE_BINARY_DIR}/generated)
add_executable(catalogue_tables
  ${CMAKE_SOURCE_DIR}/tools/catalogue_tables/main.cpp
  ${CMAKE_SOURCE_DIR}/src/rules/builtin_baseline.cpp
  ${CMAKE_SOURCE_DIR}/src/rules/builtin_stack.cpp
  ${CMAKE_SOURCE_DIR}/src/rules/builtin_ux.cpp
  ${CMAKE_SOURCE_DIR}/src/rules/builtin_text.cpp
  ${CMAKE_SOURCE_DIR}/src/rules/pack_document.cpp
  ${CMAKE_SOURCE_DIR}/src/regex_engine/pattern.cpp
  ${CMAKE_SOURCE_DIR}/src/regex_engine/dialect.cpp
  ${CMAKE_SOURCE_DIR}/src/scan/literal_search.cpp
  ${CMAKE_SOURCE_DIR}/src/scan/required_literals.cpp
  ${CMAKE_SOURCE_DIR}/src/util/json.cpp
  ${CMAKE_SOURCE_DIR}/src/util/strings.cpp)
target_include_directories(catalogue_tables PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(catalogue_tables PRIVATE murkwall_settings ${MURKWALL_FMT} ${MURKWALL_PCRE2}
                      nlohmann_json::nlohmann_json Threads::Threads)
set(MURKWALL_CATALOGUE_SOURCES ${MURKWALL_CATALOGUE_DIR}/builtin_rule_tables.cpp
                               ${MURKWALL_CATALOGUE_DIR}/builtin_literal_tables.cpp)
add_custom_command(OUTPUT ${MURKWALL_CATALOGUE_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MURKWALL_CATALOGUE_DIR}
  COMMAND catalogue_tables ${MURKWALL_CATALOGUE_SOURCES}
  DEPENDS catalogue_tables
  COMMENT "Checking the built-in rule catalogue and writing its tables")
target_sources(murkwall_core PRIVATE ${MURKWALL_CATALOGUE_SOURCES})
