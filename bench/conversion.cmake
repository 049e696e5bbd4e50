# Frame conversion against libyuv and libswscale, with memcpy as the memory floor.
pkg_check_modules(KORVEL_BENCH_CONV_AV REQUIRED IMPORTED_TARGET libswscale libavutil)
find_path(KORVEL_LIBYUV_INCLUDE libyuv.h REQUIRED)
find_library(KORVEL_LIBYUV yuv REQUIRED)
add_executable(bench_conversion ${CMAKE_CURRENT_LIST_DIR}/bench_conversion.cpp)
target_include_directories(bench_conversion SYSTEM PRIVATE ${KORVEL_LIBYUV_INCLUDE})
target_link_libraries(bench_conversion PRIVATE korvel_convert benchmark::benchmark
                      PkgConfig::KORVEL_BENCH_CONV_AV ${KORVEL_LIBYUV})
korvel_warnings(bench_conversion)
