# The engine under the name hosts load: qvNorvessa.dll, or libqvNorvessa.so (the link to .so.1).
if(WIN32)
  set(NVX_ENGINE_HOST_FILE $<TARGET_FILE:qvNorvessa>)
else()
  set(NVX_ENGINE_HOST_FILE $<TARGET_LINKER_FILE:qvNorvessa>)
endif()

# nvx_lay_out_host(<name> <folder>): a target <name> that keeps the engine, the reference transport and
# the reference crypto library in <folder>, beside a host executable built there, as a host installs
# them. Copied again whenever one of them is rebuilt.
function(nvx_lay_out_host name folder)
  set(stamp ${folder}/.libraries.stamp)
  set(name_links)
  if(NOT WIN32)
    # The peers' files carry their sonames (libVUVuravE.so.1); hosts load them by the plain name.
    foreach(peer vuvurave nvx_xsafeengine)
      list(APPEND name_links COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${peer}>
                             ${folder}/$<TARGET_LINKER_FILE_NAME:${peer}>)
    endforeach()
  endif()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NVX_ENGINE_HOST_FILE} $<TARGET_FILE:vuvurave>
            $<TARGET_FILE:nvx_xsafeengine> ${folder}
    ${name_links}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS qvNorvessa vuvurave nvx_xsafeengine
    COMMENT "Laying out the host libraries in ${folder}")
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()
