# Scaling of the live picture against libswscale's scalers of the same qualities.
pkg_check_modules(KORVEL_BENCH_SCALE_AV REQUIRED IMPORTED_TARGET libswscale libavutil)
add_executable(bench_scaling ${CMAKE_CURRENT_LIST_DIR}/bench_scaling.cpp)
target_link_libraries(bench_scaling PRIVATE korvel_scaling benchmark::benchmark
                      PkgConfig::KORVEL_BENCH_SCALE_AV)
korvel_warnings(bench_scaling)
