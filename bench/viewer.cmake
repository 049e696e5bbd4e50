# The viewer's live pipeline on the simulated camera: frames shown against frames completed for
# every zoom mode and quality, at the camera's USB 2.0 rate and as fast as the simulator goes.
if(TARGET halvex_core)
  add_executable(bench_viewer ${CMAKE_CURRENT_LIST_DIR}/bench_viewer.cpp)
  target_link_libraries(bench_viewer PRIVATE halvex_core korvel_api_internal benchmark::benchmark)
  korvel_warnings(bench_viewer)
endif()
