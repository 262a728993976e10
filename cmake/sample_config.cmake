# The sample configuration: docs/Norvessa.sample.ini (UTF-8, commented) converted to GBK, as the engine
# reads it, into ${NVX_SAMPLE_INI}. Installed under share/ and beside the reference host; the examples'
# tests run on it.
set(NVX_SAMPLE_INI ${CMAKE_BINARY_DIR}/sdk/NVXdll/Norvessa.ini CACHE INTERNAL "GBK sample Norvessa.ini")
add_custom_command(OUTPUT ${NVX_SAMPLE_INI}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sdk/NVXdll
  COMMAND iconv -f UTF-8 -t GBK -o ${NVX_SAMPLE_INI} ${CMAKE_SOURCE_DIR}/docs/Norvessa.sample.ini
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/Norvessa.sample.ini
  COMMENT "Converting the sample Norvessa.ini to GBK")
add_custom_target(nvx_sample_ini ALL DEPENDS ${NVX_SAMPLE_INI})
