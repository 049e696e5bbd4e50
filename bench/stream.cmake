# Frames moved through the library from the simulated camera at full speed, beside the floor
# of the work a stream cannot avoid (zeroing the slot, the camera writing the frame).
add_executable(bench_stream ${CMAKE_CURRENT_LIST_DIR}/bench_stream.cpp)
target_link_libraries(bench_stream PRIVATE korvel_api_internal benchmark::benchmark)
korvel_warnings(bench_stream)
