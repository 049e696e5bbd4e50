# Still image writers against what they stand on: SaveTiffFile against a plain write of the same
# bytes and libtiff's row-by-row default; SaveJpegFile and EncodeJpegToStream against TurboJPEG's
# own in-memory encode; SavePngFile against libpng's own in-memory encode.
pkg_check_modules(STILL_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(STILL_BENCH_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(STILL_BENCH_PNG REQUIRED IMPORTED_TARGET libpng)
add_executable(bench_still_image ${CMAKE_CURRENT_LIST_DIR}/bench_still_image.cpp)
target_link_libraries(bench_still_image PRIVATE korvel_still benchmark::benchmark
                      PkgConfig::STILL_BENCH_TURBOJPEG PkgConfig::STILL_BENCH_TIFF
                      PkgConfig::STILL_BENCH_PNG)
korvel_warnings(bench_still_image)
