# Install rules (cmake --install; GNUInstallDirs). Two components:
#   sdk        what a host team and a plug-in supplier build against: the headers, the engine (Linux
#              libqvNorvessa.so.1 and the libqvNorvessa.so link; Win32 qvNorvessa.dll in bin/ and its
#              import libraries in lib/), the CMake package, qvNorvessa.pc, docs and the GBK sample
#              configuration under share/;
#   reference  the reference peers and tools: nvx and nvx-plugin-check with NVXdll/ (sample
#              configuration, plug-ins) beside them in bin/, nvx-sim and nvx-pki (Linux), the reference transport and crypto library with their
#              import libraries and the transport's host header.
# Nothing installed refers to this build tree: no run path, no absolute path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NVX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvNorvessa)
set(NVX_INSTALL_HOST_NVXDLL ${CMAKE_INSTALL_BINDIR}/NVXdll)
if(WIN32)
  set(NVX_CONFIG_WIN32 TRUE)
  set(NVX_CONFIG_TARGET "Windows i686")
  set(NVX_PC_RPATH_LINK "")
else()
  set(NVX_CONFIG_WIN32 FALSE)
  set(NVX_CONFIG_TARGET "Linux x86_64")
  set(NVX_PC_RPATH_LINK "-Wl,-rpath-link,\${libdir}")
endif()

# --- sdk -------------------------------------------------------------------------------------------
install(FILES include/qvNorvessa.h include/qvNorvessa_supplier.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk)
if(WIN32)
  install(TARGETS qvNorvessa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)
  install(FILES ${NVX_SDK_LIB_DIR}/libqvNorvessa.dll.a ${NVX_SDK_LIB_DIR}/qvNorvessa.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
else()
  # The file by its soname, and the link that hosts load by name and link against.
  install(PROGRAMS $<TARGET_FILE:qvNorvessa> DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME libqvNorvessa.so.1
          COMPONENT sdk)
  install(CODE "file(CREATE_LINK libqvNorvessa.so.1
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libqvNorvessa.so\" SYMBOLIC)"
          COMPONENT sdk)
endif()

configure_package_config_file(cmake/qvNorvessaConfig.cmake.in ${CMAKE_BINARY_DIR}/sdk/qvNorvessaConfig.cmake
  INSTALL_DESTINATION ${NVX_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/qvNorvessaConfigVersion.cmake
  VERSION ${NVX_VERSION_TEXT} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/sdk/qvNorvessaConfig.cmake ${CMAKE_BINARY_DIR}/sdk/qvNorvessaConfigVersion.cmake
        DESTINATION ${NVX_INSTALL_CMAKEDIR} COMPONENT sdk)

# pkg-config files that find their prefix from their own folder, wherever the tree is unpacked.
file(RELATIVE_PATH NVX_PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" NVX_PC_PREFIX_FROM_PCFILEDIR "${NVX_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(cmake/qvNorvessa.pc.in ${CMAKE_BINARY_DIR}/sdk/qvNorvessa.pc @ONLY)
configure_file(cmake/VUVuravE.pc.in ${CMAKE_BINARY_DIR}/sdk/VUVuravE.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sdk/qvNorvessa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

# Docs: docs/ (Markdown and the UTF-8 sample), the top-level notes, and the examples' sources.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sdk)
foreach(note README.md CHANGELOG.md SECURITY.md)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${note})
    install(FILES ${note} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sdk)
  endif()
endforeach()
install(FILES examples/README.md examples/host.c examples/host_platform.h examples/host_platform_posix.c
              examples/host_platform_win32.c examples/linked_host.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT sdk)
install(FILES examples/plugin/example_plugin.c examples/plugin/sha256.c examples/plugin/sha256.h DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/plugin COMPONENT sdk)
install(FILES examples/consumer/CMakeLists.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer COMPONENT sdk)
install(FILES ${NVX_SAMPLE_INI} DESTINATION ${CMAKE_INSTALL_DATADIR}/qvNorvessa/NVXdll COMPONENT sdk)

# --- reference -------------------------------------------------------------------------------------
install(FILES peers/transport/vuvurave_host.h src/outside/transport.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vuvurave COMPONENT reference)
install(FILES ${CMAKE_BINARY_DIR}/sdk/VUVuravE.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT reference)
install(TARGETS nvx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT reference)
if(TARGET nvx-plugin-check)  # the plug-in conformance checker runs beside nvx, on the same libraries
  install(TARGETS nvx-plugin-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT reference)
endif()
install(FILES ${NVX_SAMPLE_INI} DESTINATION ${NVX_INSTALL_HOST_NVXDLL} COMPONENT reference)
install(TARGETS example_plugin LIBRARY DESTINATION ${NVX_INSTALL_HOST_NVXDLL}/example COMPONENT reference
                               RUNTIME DESTINATION ${NVX_INSTALL_HOST_NVXDLL}/example COMPONENT reference)
if(WIN32)
  install(TARGETS vuvurave nvx_xsafeengine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT reference)
  # The Win32 reference plug-in (libgcrypt and libksba linked in), so that every policy of the sample
  # configuration is served by what the archive holds.
  install(TARGETS nvx_refca LIBRARY DESTINATION ${NVX_INSTALL_HOST_NVXDLL}/refca COMPONENT reference
                            RUNTIME DESTINATION ${NVX_INSTALL_HOST_NVXDLL}/refca COMPONENT reference)
  install(FILES ${NVX_SDK_LIB_DIR}/libVUVuravE.dll.a ${NVX_SDK_LIB_DIR}/VUVuravE.lib
                ${NVX_SDK_LIB_DIR}/libxSafeEngine.dll.a ${NVX_SDK_LIB_DIR}/xSafeEngine.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT reference)
else()
  install(TARGETS vuvurave nvx_xsafeengine LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT reference)
  install(TARGETS nvx-sim nvx-pki RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT reference)
  install(TARGETS nvx_refca LIBRARY DESTINATION ${NVX_INSTALL_HOST_NVXDLL}/refca COMPONENT reference)
  # nvx loads the engine and the peers from its own folder: links from bin/ to the libraries in lib/.
  file(RELATIVE_PATH nvx_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  foreach(link libqvNorvessa.so:libqvNorvessa.so.1 libVUVuravE.so:libVUVuravE.so libxSafeEngine.so:libxSafeEngine.so)
    string(REPLACE ":" ";" parts ${link})
    list(GET parts 0 name)
    list(GET parts 1 file)
    install(CODE "file(CREATE_LINK ${nvx_bin_to_lib}/${file}
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\" SYMBOLIC)"
            COMPONENT reference)
  endforeach()
endif()
