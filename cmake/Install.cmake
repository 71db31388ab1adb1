# `cmake --install` to any prefix: programs in bin/, the program data and the all-users files
# under share/<program>/ (where the installed program looks for them beside its bin folder),
# the desktop entry, icon, AppStream metainfo, manual pages and the udev rule that lets the
# logged-in user open the module's USB device. `make package` builds a Debian package of it
# and checks it with lintian.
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

# Manual pages and the package's changelog go out compressed, as Debian's policy asks (gzip -9n:
# no name or time stamp inside, so the same text always gives the same file). They are made when
# CMake configures, which it does again when one of them changes, so `cmake --install` and
# `cpack` need no build step of their own.
set(NOVASET_PACKAGE_NAME "novaset-pro")
set(_compressed "${CMAKE_BINARY_DIR}/compressed")
file(MAKE_DIRECTORY "${_compressed}")
function(novaset_gzip source target)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot compress ${source} (gzip: ${_rc})")
  endif()
endfunction()
set(_man_pages)
foreach(_page ${NOVASET_EXE_NAME} novaset novaset-sim)
  novaset_gzip("${CMAKE_SOURCE_DIR}/docs/man/${_page}.1" "${_compressed}/${_page}.1.gz")
  list(APPEND _man_pages "${_compressed}/${_page}.1.gz")
endforeach()
install(FILES ${_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# The package's copyright file and changelog, where Debian looks for them.
novaset_gzip("${CMAKE_SOURCE_DIR}/cmake/debian/changelog" "${_compressed}/changelog.gz")
install(FILES "${CMAKE_SOURCE_DIR}/cmake/debian/copyright" "${_compressed}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${NOVASET_PACKAGE_NAME}")
# udev reads its rules from /usr/lib/udev/rules.d (lib, not the multiarch lib folder).
install(FILES "${_src}/desktop/60-novaset.rules" DESTINATION "lib/udev/rules.d")

# Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${NOVASET_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "novaSET PRO developers <devel@novaset.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Programming and maintenance tool for novaSET alarm communicator modules")
# Lines of at most 80 characters: Debian's tools show the description as it is written.
set(CPACK_PACKAGE_DESCRIPTION "The desktop program (${NOVASET_EXE_NAME}), the command-line program (novaset)\nand the module simulator (novaset-sim), with a udev rule that gives the\nlogged-in user access to a module on USB.")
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
