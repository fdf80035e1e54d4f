# Packs the build machine's IANA zone files (tzdata) into a gzip-compressed
# tar and makes it a static library with the bytes in it, for platforms that
# have no zone database of their own. Links stay links; the reader follows
# them.
set(NTPMETER_ZONEINFO_DIR /usr/share/zoneinfo CACHE PATH "IANA zone files to embed")

function(ntpmeter_embedded_zones target)
  file(GLOB_RECURSE candidates RELATIVE ${NTPMETER_ZONEINFO_DIR} LIST_DIRECTORIES false
       ${NTPMETER_ZONEINFO_DIR}/*)
  set(names "")
  foreach(name IN LISTS candidates)
    if(name MATCHES "^(posix|right)/" OR name STREQUAL "localtime")
      continue()
    endif()
    file(READ ${NTPMETER_ZONEINFO_DIR}/${name} magic LIMIT 4)
    if(magic MATCHES "^TZif")
      string(APPEND names "${name}\n")
    endif()
  endforeach()
  set(list ${CMAKE_CURRENT_BINARY_DIR}/zones.list)
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/zones.tar.gz)
  file(WRITE ${list} "${names}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar czf ${archive} --format=gnutar --mtime=1970-01-01 --files-from=${list}
    WORKING_DIRECTORY ${NTPMETER_ZONEINFO_DIR}
    RESULT_VARIABLE packed)
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR "cannot pack the zone files of ${NTPMETER_ZONEINFO_DIR}")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/zones_blob.cpp)
  file(WRITE ${source} "// Generated: the zone files of ${NTPMETER_ZONEINFO_DIR}, as a gzip-compressed tar.
extern \"C\" const unsigned char ntpmeter_zones_begin[];
extern \"C\" const unsigned char ntpmeter_zones_end[];
__asm__(
#ifdef _WIN32
    \".section .rdata,\\\"dr\\\"\\n\"
#else
    \".section .rodata\\n\"
#endif
    \".balign 16\\n\"
    \".globl ntpmeter_zones_begin\\n\"
    \"ntpmeter_zones_begin:\\n\"
    \".incbin \\\"${archive}\\\"\\n\"
    \".globl ntpmeter_zones_end\\n\"
    \"ntpmeter_zones_end:\\n\"
#ifdef _WIN32
    \".text\\n\");
#else
    \".previous\\n\");
#endif
")
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${archive})
  add_library(${target} STATIC ${source} ${PROJECT_SOURCE_DIR}/src/zones/windows/embedded_zones.cpp)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src/zones)
  target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
endfunction()
