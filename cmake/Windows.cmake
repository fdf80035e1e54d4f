# The meter and its reader for 64-bit Windows, cross-built with mingw-w64:
# static ntpmeter.exe and ntpmeter-stats.exe, a zip with them, the README and
# the LICENSE, and the unit tests as a Windows program of their own (run
# under Wine by the Linux build).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The header-only libraries of the build machine, without the rest of its
# /usr/include, which is not for this target.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(COPY /usr/include/nlohmann DESTINATION ${host_headers})
file(COPY /usr/include/cctz/civil_time.h /usr/include/cctz/civil_time_detail.h DESTINATION ${host_headers}/cctz)
include_directories(SYSTEM ${host_headers})
# nlohmann's headers are among the host headers.
set(NTPMETER_JSON "")

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# No DLL beside it: the C++ runtime, winpthreads and zlib are linked in.
add_link_options(-static $<$<CONFIG:Release>:-s>)
add_subdirectory(src)

set(zip ${CMAKE_BINARY_DIR}/ntpmeter-${PROJECT_VERSION}-windows-x86_64.zip)
add_custom_command(
  OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ntpmeter> $<TARGET_FILE:ntpmeter-stats> ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip
          ntpmeter.exe ntpmeter-stats.exe README.md LICENSE
  DEPENDS ntpmeter ntpmeter-stats ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${zip})

set(NTPMETER_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian googletest)")
if(EXISTS ${NTPMETER_GTEST_SOURCES}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${NTPMETER_GTEST_SOURCES} googletest EXCLUDE_FROM_ALL SYSTEM)
  add_executable(unit_tests
    tests/catalogue_test.cpp
    tests/check_test.cpp
    tests/compare_test.cpp
    tests/duration_test.cpp
    tests/follow_test.cpp
    tests/interleaved_test.cpp
    tests/ntp_packet_test.cpp
    tests/phase_record_test.cpp
    tests/report_test.cpp
    tests/schedule_test.cpp
    tests/server_address_test.cpp
    tests/stability_test.cpp
    tests/stats_test.cpp
    tests/utf8_test.cpp
    tests/windows_platform_test.cpp
  )
  target_link_libraries(unit_tests PRIVATE ntpmeter_meter ntpmeter_stats GTest::gtest_main)
  # The test code and GoogleTest build for debugging, in less time; what they
  # test is built as it ships.
  target_compile_options(unit_tests PRIVATE -Og)
  target_compile_options(gtest PRIVATE -Og)
  target_compile_options(gtest_main PRIVATE -Og)
else()
  message(STATUS "Unit tests left out: install googletest for its sources")
endif()

# For bench/wine_delay: the least an exchange costs on this system.
add_executable(windows_reference_exchange EXCLUDE_FROM_ALL bench/windows_reference_exchange.cpp)
target_link_libraries(windows_reference_exchange PRIVATE ws2_32)
