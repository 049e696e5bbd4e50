# The diagnostic log's cost where it is off (one relaxed load) beside an empty anchor, and the
# cost of a line written to /dev/null.
add_executable(bench_debug_log ${CMAKE_CURRENT_LIST_DIR}/bench_debug_log.cpp)
target_link_libraries(bench_debug_log PRIVATE korvel_api_internal benchmark::benchmark)
korvel_warnings(bench_debug_log)
