# Helper programs of the benchmark (scripts/bench.py), built only when asked for:
#   cmake --build build --target bench_helpers
# They land in <build>/bench/, outside the engine root's own layout.
#   bench_timer   wall time, CPU time and peak memory of one command and its children
#   bench_packs   the built-in pack names and a configuration's regex rules in ripgrep's syntax
#   bench_scan    the scan stage alone over a whole tree, and its per-line proof (--verify)
#   bench_audit   the audit report in process, with the process's own peak memory
set(MURKWALL_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../scripts/bench)

add_executable(bench_timer EXCLUDE_FROM_ALL ${MURKWALL_BENCH_SOURCES}/timer.cpp)
target_link_libraries(bench_timer PRIVATE murkwall_settings)

add_executable(bench_packs EXCLUDE_FROM_ALL ${MURKWALL_BENCH_SOURCES}/packs.cpp)
add_executable(bench_scan EXCLUDE_FROM_ALL ${MURKWALL_BENCH_SOURCES}/scan-driver.cpp)
add_executable(bench_audit EXCLUDE_FROM_ALL ${MURKWALL_BENCH_SOURCES}/audit-driver.cpp)
foreach(helper bench_packs bench_scan bench_audit)
  target_link_libraries(${helper} PRIVATE murkwall_core)
endforeach()

set(MURKWALL_BENCH_HELPERS bench_timer bench_packs bench_scan bench_audit)
set_target_properties(${MURKWALL_BENCH_HELPERS} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_custom_target(bench_helpers)
add_dependencies(bench_helpers ${MURKWALL_BENCH_HELPERS})
