# A recording past 2 GiB through the movie file writer, against plain writes of the same bytes,
# checked with ffprobe/ffmpeg afterwards. Writes several GB: run by hand, never under CTest.
pkg_check_modules(AVI_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_executable(bench_avi_large ${CMAKE_CURRENT_LIST_DIR}/bench_avi_large.cpp)
target_include_directories(bench_avi_large PRIVATE ${PROJECT_SOURCE_DIR}/common/movie_file/tests)
target_link_libraries(bench_avi_large PRIVATE korvel_avi benchmark::benchmark
                      PkgConfig::AVI_BENCH_TURBOJPEG)
korvel_warnings(bench_avi_large)
