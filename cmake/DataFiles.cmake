# Copies the data files the program expects beside its executable and in the all-users data
# folder. Runs at build time (target novaset_data) so edits to data/ reach the next build.
set(NOVASET_DATA_SRC "${CMAKE_SOURCE_DIR}/data")
set(NOVASET_PRODUCT_DIR "VARN/novaSET PRO v${PROJECT_VERSION_MAJOR}")

add_custom_target(novaset_data ALL
  COMMAND ${CMAKE_COMMAND}
          -DSRC=${NOVASET_DATA_SRC}
          -DBIN=${CMAKE_BINARY_DIR}
          -DSHARE=${NOVASET_SHARE_DIR}
          -DPRODUCT_DIR=${NOVASET_PRODUCT_DIR}
          -DEXE=${NOVASET_EXE_NAME}
          -P ${CMAKE_SOURCE_DIR}/cmake/CopyData.cmake
  COMMENT "Copying data files"
  VERBATIM)
