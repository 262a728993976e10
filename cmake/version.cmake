# The version, read once from the public header (NVX_VERSION_TEXT "1.1.2012.0718"): NVX_VERSION_TEXT
# and its four parts NVX_VERSION_MAJOR, _MINOR, _YEAR and _BUILD (the last without its leading zero).
file(STRINGS ${CMAKE_SOURCE_DIR}/include/qvNorvessa.h nvx_version_line REGEX "^#define NVX_VERSION_TEXT ")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" NVX_VERSION_TEXT "${nvx_version_line}")
string(REPLACE "." ";" nvx_version_parts "${NVX_VERSION_TEXT}")
list(GET nvx_version_parts 0 NVX_VERSION_MAJOR)
list(GET nvx_version_parts 1 NVX_VERSION_MINOR)
list(GET nvx_version_parts 2 NVX_VERSION_YEAR)
list(GET nvx_version_parts 3 nvx_version_build)
math(EXPR NVX_VERSION_BUILD "${nvx_version_build}")
