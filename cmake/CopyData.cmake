# Program folder: language files and the time-zone table beside every executable folder that
# runs the program (the build root holds the window program and the simulator).
file(GLOB _lng "${SRC}/Localization/*")
file(COPY ${_lng} DESTINATION "${BIN}/Localization")
file(COPY_FILE "${SRC}/timezones.tzi" "${BIN}/${EXE}.tzi" ONLY_IF_DIFFERENT)
foreach(_extra ccl mdc)
  if(EXISTS "${SRC}/${EXE}.${_extra}")
    file(COPY_FILE "${SRC}/${EXE}.${_extra}" "${BIN}/${EXE}.${_extra}" ONLY_IF_DIFFERENT)
  endif()
endforeach()
# All-users folders: the settings template and common file, the start-up texts.
file(MAKE_DIRECTORY "${SHARE}/${PRODUCT_DIR}" "${SHARE}/VARN/Common")
file(COPY_FILE "${SRC}/template.local" "${SHARE}/${PRODUCT_DIR}/${EXE}.local" ONLY_IF_DIFFERENT)
file(COPY_FILE "${SRC}/template.common" "${SHARE}/${PRODUCT_DIR}/${EXE}.common" ONLY_IF_DIFFERENT)
file(COPY_FILE "${SRC}/Messages.bla" "${SHARE}/VARN/Common/Messages.bla" ONLY_IF_DIFFERENT)
