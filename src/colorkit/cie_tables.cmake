# Compiles the CIE tables of data/cie into bridge_colorkit through a source generated at build time.
set(cie_dir "${PROJECT_SOURCE_DIR}/data/cie")
set(cie_source "${CMAKE_CURRENT_BINARY_DIR}/colorkit/cie_tables_data.cpp")
file(GLOB cie_csvs CONFIGURE_DEPENDS "${cie_dir}/*.csv")
add_custom_command(
  OUTPUT "${cie_source}"
  COMMAND ${CMAKE_COMMAND} -DCIE_DIR=${cie_dir} -DOUTPUT=${cie_source}
          -P "${CMAKE_CURRENT_LIST_DIR}/generate_cie_tables.cmake"
  DEPENDS ${cie_csvs} "${CMAKE_CURRENT_LIST_DIR}/generate_cie_tables.cmake"
  COMMENT "Compiling the CIE tables in")
target_sources(bridge_colorkit PRIVATE "${cie_source}")
