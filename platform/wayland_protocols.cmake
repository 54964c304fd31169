# Wayland protocols' client code, made by wayland-scanner from their XML:
# orbi_wayland_protocol(TARGET XML) adds XML's code to TARGET and its header
# (NAME-client-protocol.h) to TARGET's include path.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(ORBI_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT ORBI_WAYLAND_SCANNER)
  find_program(ORBI_WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(ORBI_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

function(orbi_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/generated/wayland)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${dir}/${name}-client-protocol.h
                     COMMAND ${ORBI_WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client-protocol.h
                     DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${dir}/${name}-protocol.c
                     COMMAND ${ORBI_WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.c
                     DEPENDS ${xml} VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
