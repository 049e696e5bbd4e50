# Vendor requests through the library's request lock from one to four caller threads, beside the
# same request straight into the simulated transport.
add_executable(bench_requests ${CMAKE_CURRENT_LIST_DIR}/bench_requests.cpp)
target_link_libraries(bench_requests PRIVATE korvel_api_internal benchmark::benchmark)
korvel_warnings(bench_requests)
