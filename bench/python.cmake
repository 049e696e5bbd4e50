# bench_python.py (run by hand) compares the Python module with korvel stream and with this C
# consumer that copies each frame out as the module does.
add_executable(bench_python_anchor ${CMAKE_CURRENT_LIST_DIR}/bench_python_anchor.cpp)
target_link_libraries(bench_python_anchor PRIVATE Korvel::API korvel_frame_ring)
korvel_warnings(bench_python_anchor)
