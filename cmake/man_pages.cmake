# Man pages, made at build time from what the tools and the docs say, so that they follow them:
#   share/man/man1/<tool>.1   help2man over the built tool's --help (nvx, nvx-sim, nvx-pki,
#                             nvx-plugin-check, nvx-load), installed with the reference component;
#   share/man/man3/qvNorvessa.3   pandoc over the public header's prototypes and the host guide's
#                             sections on the calls, the exports and the result codes (sdk component).
# Linux builds only (the Win32 tools cannot run at build time). The pages carry the version's date, so
# that two builds give the same bytes.
if(WIN32 OR NVX_SANITIZE)
  return()
endif()
find_program(NVX_HELP2MAN help2man REQUIRED)
find_program(NVX_PANDOC pandoc REQUIRED)
set(NVX_MAN_DIR ${CMAKE_BINARY_DIR}/man)
string(SUBSTRING "${nvx_version_build}" 0 2 nvx_version_month)
string(SUBSTRING "${nvx_version_build}" 2 2 nvx_version_day)
execute_process(COMMAND date -u -d "${NVX_VERSION_YEAR}-${nvx_version_month}-${nvx_version_day}" +%s
                OUTPUT_VARIABLE NVX_MAN_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(nvx_man_pages)
# nvx_tool_man_page(<target> <name line>): man1/<output name>.1 from the tool's --help.
function(nvx_tool_man_page target name_line)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(tool ${target} OUTPUT_NAME)
  if(NOT tool)
    set(tool ${target})
  endif()
  set(page ${NVX_MAN_DIR}/man1/${tool}.1)
  set(extra ${CMAKE_BINARY_DIR}/man-sources/${tool}.h2m)
  file(WRITE ${extra} "[SEE ALSO]\n.BR qvNorvessa (3);\nthe full manual: share/doc/qvNorvessa/${tool}.md\n")
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NVX_MAN_DIR}/man1
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${NVX_MAN_EPOCH} LC_ALL=C
            ${NVX_HELP2MAN} --no-info --section=1 --version-string=${NVX_VERSION_TEXT}
            "--name=${name_line}" "--source=qvNorvessa ${NVX_VERSION_TEXT}" "--manual=qvNorvessa manual"
            --include=${extra} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${extra}
    COMMENT "Man page ${tool}(1)")
  set(nvx_man_pages ${nvx_man_pages} ${page} PARENT_SCOPE)
endfunction()
nvx_tool_man_page(nvx "the command-line host of the qvNorvessa login-security engine")
nvx_tool_man_page(nvx-sim "login server simulator for the qvNorvessa engine")
nvx_tool_man_page(nvx-pki "makes the reference PKI of qvNorvessa and computes proofs")
nvx_tool_man_page(nvx-plugin-check "conformance checker for qvNorvessa supplier plug-ins")
nvx_tool_man_page(nvx-load "load generator that drives a login server with the qvNorvessa engine")
set(nvx_man1_pages ${nvx_man_pages})

set(exports_page ${NVX_MAN_DIR}/man3/qvNorvessa.3)
set(exports_md ${CMAKE_BINARY_DIR}/man-sources/qvNorvessa.3.md)
add_custom_command(OUTPUT ${exports_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NVX_MAN_DIR}/man3
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${NVX_MAN_EPOCH} LC_ALL=C
          python3 ${CMAKE_SOURCE_DIR}/cmake/man_page_exports.py ${CMAKE_SOURCE_DIR} ${NVX_VERSION_TEXT}
          "${NVX_VERSION_YEAR}-${nvx_version_month}-${nvx_version_day}" ${exports_md}
  COMMAND ${NVX_PANDOC} --standalone --from=markdown --to=man -V adjusting=l -V hyphenate=false
          --output=${exports_page} ${exports_md}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/man_page_exports.py ${CMAKE_SOURCE_DIR}/include/qvNorvessa.h
          ${CMAKE_SOURCE_DIR}/docs/host-guide.md
  COMMENT "Man page qvNorvessa(3)")

add_custom_target(nvx_man_pages ALL DEPENDS ${nvx_man1_pages} ${exports_page})
add_dependencies(nvx_installed nvx_man_pages)
install(FILES ${nvx_man1_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT reference)
install(FILES ${exports_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT sdk)

add_test(NAME man_pages COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/man_pages_test.sh ${nvx_man1_pages} ${exports_page})
