# Strip2 (7 pens) on QCustomPlot: one sample per pen plus a full repaint, offscreen, with 1 min,
# 1 h and 8 h of 20 Hz history on screen; replots of 8 h and 7 days of history; reports the
# resident memory once filled.
# Run: build/bin/strip_chart_bench
if(TARGET thermbench_ui)
  add_executable(strip_chart_bench ${CMAKE_CURRENT_LIST_DIR}/strip_chart_bench.cpp)
  target_link_libraries(strip_chart_bench PRIVATE thermbench_ui benchmark::benchmark)
endif()

# Input-event delay while the live view runs on a slow simulated board (1 ms per request).
# Run: build/bin/window_latency_bench
if(TARGET thermbench_ui)
  add_executable(window_latency_bench ${CMAKE_CURRENT_LIST_DIR}/window_latency_bench.cpp)
  target_link_libraries(window_latency_bench PRIVATE thermbench_ui benchmark::benchmark)
endif()
