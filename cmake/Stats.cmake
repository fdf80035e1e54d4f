# The log reader: its own folder, linking the meter's catalogue, duration,
# zone, file and console units, so writing a report and reading it back
# share one source, on every system alike. ZLIB::ZLIB must be found first;
# JSON is the target of the nlohmann headers, where there is one.
function(ntpmeter_stats json)
  find_package(Threads REQUIRED)
  add_library(ntpmeter_stats_core STATIC
    stats/csv_output.cpp
    stats/log_parser.cpp
    stats/log_source.cpp
    stats/log_time.cpp
    stats/options.cpp
    stats/plot.cpp
    stats/record.cpp
    stats/summary.cpp
    stats/summary_output.cpp
  )
  target_include_directories(ntpmeter_stats_core PUBLIC stats)
  target_link_libraries(ntpmeter_stats_core PUBLIC ntpmeter_core PRIVATE ${json} ZLIB::ZLIB Threads::Threads)
  add_executable(ntpmeter-stats stats/main.cpp)
  target_compile_definitions(ntpmeter-stats PRIVATE NTPMETER_VERSION="${PROJECT_VERSION}")
  target_link_libraries(ntpmeter-stats PRIVATE ntpmeter_stats_core ${json})
endfunction()
