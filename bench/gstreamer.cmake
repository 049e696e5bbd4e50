# korvelsrc ! fakesink beside korvel stream (the C consumer) on the simulated camera, and the
# RTSP server's CPU at 1080p with two clients. Built with the GStreamer parts only.
if(KORVEL_BUILD_GSTREAMER)
  find_program(KORVEL_GST_LAUNCH gst-launch-1.0)
  find_program(KORVEL_FFMPEG ffmpeg)
  string(JOIN "|" _korvel_bench_gst_env ${KORVEL_GST_TEST_ENV})
  add_executable(bench_gstreamer ${CMAKE_CURRENT_LIST_DIR}/bench_gstreamer.cpp)
  target_link_libraries(bench_gstreamer PRIVATE benchmark::benchmark)
  target_compile_definitions(bench_gstreamer PRIVATE
    KORVEL_BENCH_KORVEL="$<TARGET_FILE:korvel>"
    KORVEL_BENCH_SERVER="$<TARGET_FILE:korvel-rtsp-server>"
    KORVEL_BENCH_GST_LAUNCH="${KORVEL_GST_LAUNCH}"
    KORVEL_BENCH_FFMPEG="${KORVEL_FFMPEG}"
    KORVEL_BENCH_GST_ENV="${_korvel_bench_gst_env}")
  add_dependencies(bench_gstreamer korvel korvel-rtsp-server gstkorvel)
  korvel_warnings(bench_gstreamer)
endif()
