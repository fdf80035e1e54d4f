# The meter's units as one library: the shared ones, and one unit per
# facility that differs between systems, from src/platform/<system> behind
# the interfaces in src/platform.
function(ntpmeter_core system)
  set(facilities command_line console files resolver termination timer udp_socket zone_database)
  list(TRANSFORM facilities PREPEND src/platform/${system}/)
  list(TRANSFORM facilities APPEND .cpp)
  add_library(ntpmeter_core STATIC
    src/catalogue.cpp
    src/clock.cpp
    src/config.cpp
    src/utf8.cpp
    src/duration.cpp
    src/exchange_instants.cpp
    src/measurement.cpp
    src/metrics.cpp
    src/ntp_packet.cpp
    src/reply_fields.cpp
    src/report_log.cpp
    src/schedule.cpp
    src/server_address.cpp
    src/tzif.cpp
    src/udp_connection.cpp
    src/zone.cpp
    src/platform/handles.cpp
    ${facilities}
    ${ARGN}
  )
  target_include_directories(ntpmeter_core PUBLIC src src/nts src/platform src/platform/${system})
endfunction()
