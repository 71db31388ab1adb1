# `cmake --install` to any prefix: programs in bin/, the program data and the all-users files
# under share/<program>/ (where the installed program looks for them beside its bin folder),
# the desktop entry, icon, AppStream metainfo, manual pages and the udev rule that lets the
# logged-in user open the module's USB device. `make package` builds a Debian package of it.
include(GNUInstallDirs)

set(NOVASET_APP_ID "org.novaset.${NOVASET_EXE_NAME}")
set(_data "${CMAKE_INSTALL_DATADIR}/${NOVASET_EXE_NAME}")
set(_src "${CMAKE_SOURCE_DIR}/data")

set(_programs novaset novaset-sim)
if(TARGET ${NOVASET_EXE_NAME})
  list(APPEND _programs ${NOVASET_EXE_NAME})
endif()
install(TARGETS ${_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Program-folder files.
install(DIRECTORY "${_src}/Localization/" DESTINATION "${_data}/Localization")
install(FILES "${_src}/timezones.tzi" DESTINATION "${_data}" RENAME "${NOVASET_EXE_NAME}.tzi")
foreach(_extra ccl mdc)
  if(EXISTS "${_src}/${NOVASET_EXE_NAME}.${_extra}")
    install(FILES "${_src}/${NOVASET_EXE_NAME}.${_extra}" DESTINATION "${_data}")
  endif()
endforeach()
# All-users files: settings template, deployment settings, start-up texts.
install(FILES "${_src}/template.local" DESTINATION "${_data}/${NOVASET_PRODUCT_DIR}" RENAME "${NOVASET_EXE_NAME}.local")
install(FILES "${_src}/template.common" DESTINATION "${_data}/${NOVASET_PRODUCT_DIR}" RENAME "${NOVASET_EXE_NAME}.common")
install(FILES "${_src}/Messages.bla" DESTINATION "${_data}/VARN/Common")
# The simulator's scenarios, for --simulator and novaset-sim.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/sim/scenarios/" DESTINATION "${_data}/scenarios" FILES_MATCHING PATTERN "*.json")

# Desktop integration.
install(FILES "${_src}/desktop/${NOVASET_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_src}/desktop/${NOVASET_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${_src}/desktop/${NOVASET_EXE_NAME}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${CMAKE_SOURCE_DIR}/docs/man/${NOVASET_EXE_NAME}.1" "${CMAKE_SOURCE_DIR}/docs/man/novaset.1"
              "${CMAKE_SOURCE_DIR}/docs/man/novaset-sim.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# udev reads its rules from /usr/lib/udev/rules.d (lib, not the multiarch lib folder).
install(FILES "${_src}/desktop/60-novaset.rules" DESTINATION "lib/udev/rules.d")

# Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "novaset-pro")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "novaSET PRO developers <devel@novaset.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Programming and maintenance tool for novaSET alarm communicator modules")
set(CPACK_PACKAGE_DESCRIPTION "The desktop program (devoDERodezeza), the command-line program (novaset) and the module simulator (novaset-sim), with a udev rule that gives the logged-in user access to a module on USB.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(_deps "libqt6core6, libqt6network6, libqt6sql6, libqt6sql6-sqlite, libhidapi-hidraw0, libzip4, libssl3, libqrencode4, libc6, libstdc++6, udev")
if(TARGET ${NOVASET_EXE_NAME})
  string(APPEND _deps ", libqt6gui6, libqt6widgets6, libqt6svg6, libqt6charts6")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_deps}")
include(CPack)
