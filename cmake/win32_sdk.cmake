# What the Win32 build gives a host team beside the DLLs: the import libraries of the engine, the
# reference transport and the reference crypto library (MinGW lib<name>.dll.a and MSVC-style <name>.lib,
# both mapping the __stdcall names onto the undecorated exports), and a VERSIONINFO resource in every
# shipped binary. Included by the top-level CMakeLists after the targets exist.

set(NVX_SDK_LIB_DIR ${CMAKE_BINARY_DIR}/sdk/lib CACHE INTERNAL "Win32 import libraries for hosts")
find_program(NVX_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)

# nvx_import_libraries(<name> <dll-def>): lib<name>.dll.a and <name>.lib in NVX_SDK_LIB_DIR.
function(nvx_import_libraries name dll_def)
  set(def ${CMAKE_BINARY_DIR}/sdk/def/${name}.def)
  set(mingw ${NVX_SDK_LIB_DIR}/lib${name}.dll.a)
  set(msvc ${NVX_SDK_LIB_DIR}/${name}.lib)
  add_custom_command(OUTPUT ${mingw} ${msvc}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sdk/def ${NVX_SDK_LIB_DIR}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/import-def.sh ${dll_def} ${def}
    COMMAND ${CMAKE_DLLTOOL} --kill-at -d ${def} -l ${mingw}
    COMMAND ${NVX_LLVM_DLLTOOL} -m i386 -k -d ${def} -l ${msvc}
    DEPENDS ${dll_def} ${CMAKE_SOURCE_DIR}/cmake/import-def.sh
    COMMENT "Import libraries of ${name} for hosts that link at build time")
  add_custom_target(nvx_sdk_import_${name} ALL DEPENDS ${mingw} ${msvc})
  # In-tree users (the linked example host) link the library as a host would.
  add_library(nvx_sdk_${name} INTERFACE)
  add_dependencies(nvx_sdk_${name} nvx_sdk_import_${name})
  target_link_libraries(nvx_sdk_${name} INTERFACE ${mingw})
endfunction()

nvx_import_libraries(qvNorvessa ${CMAKE_SOURCE_DIR}/src/engine/qvNorvessa.def)
nvx_import_libraries(VUVuravE ${CMAKE_SOURCE_DIR}/peers/transport/VUVuravE.def)
nvx_import_libraries(xSafeEngine ${CMAKE_SOURCE_DIR}/peers/crypto/xSafeEngine.def)

# nvx_version_resource(<target> <file name> <DLL|APP> <description>): links a VERSIONINFO resource
# (file and product version NVX_VERSION_TEXT) into <target>.
function(nvx_version_resource target file type description)
  set(NVX_RC_FILE ${file})
  get_filename_component(NVX_RC_NAME ${file} NAME_WE)
  set(NVX_RC_DESCRIPTION "${description}")
  set(NVX_RC_FILE_TYPE VFT_${type})
  set(NVX_RC_VERSION_COMMAS "${NVX_VERSION_MAJOR},${NVX_VERSION_MINOR},${NVX_VERSION_YEAR},${NVX_VERSION_BUILD}")
  set(rc ${CMAKE_BINARY_DIR}/sdk/versioninfo/${target}.rc)
  set(object ${CMAKE_BINARY_DIR}/sdk/versioninfo/${target}.res.o)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc} -o ${object}
    DEPENDS ${rc}
    COMMENT "Version resource of ${file}")
  add_custom_target(${target}_versioninfo DEPENDS ${object})
  add_dependencies(${target} ${target}_versioninfo)
  target_link_libraries(${target} PRIVATE ${object})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${object})
endfunction()
