# Movie recording: the whole pipeline from the simulated camera at its USB 2.0 rate (frames
# written per second against the camera's, and the recording thread's processor time), and the
# recording flat out next to TurboJPEG's encode alone.
pkg_check_modules(RECORDING_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_executable(bench_recording ${CMAKE_CURRENT_LIST_DIR}/bench_recording.cpp)
target_link_libraries(bench_recording PRIVATE korvel_recording korvel_convert korvel_api_internal
                      benchmark::benchmark PkgConfig::RECORDING_BENCH_TURBOJPEG)
korvel_warnings(bench_recording)
