# The Debian package (cpack -G DEB in the build folder): everything the install rules put
# under the prefix, with the shared libraries' packages found by dpkg-shlibdeps.

# The package carries the version the About box shows.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/core/project/ConfigExport.h version_line
     REGEX "kProgramVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+" METERSCOPE_PROGRAM_VERSION "${version_line}")
if(NOT METERSCOPE_PROGRAM_VERSION)
  message(FATAL_ERROR "kProgramVersion not found in src/core/project/ConfigExport.h")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meterscope)
set(CPACK_PACKAGE_VERSION ${METERSCOPE_PROGRAM_VERSION})
set(CPACK_PACKAGE_VENDOR "The Meterscope developers")
set(CPACK_PACKAGE_CONTACT "The Meterscope developers <meterscope@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "M-Bus analyzer and scanner with a meter simulator")
set(CPACK_PACKAGE_DESCRIPTION
    "Meterscope scans, reads and configures the meters of a wired M-Bus network\n"
    "(EN 13757-2/-3) through a master on a serial port or reached over UDP,\n"
    "a level converter on a serial port, or a TCP gateway (raw or RFC 2217).\n"
    "The package also holds the simulator meterscope-sim with a demo bus of\n"
    "13 meters, the command-line programs meterscope-bus, meterscope-decode and\n"
    "meterscope-project, and the firmware updater Serflash.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt, pugixml and the C++ runtime come from dpkg-shlibdeps; the platform plugins and a
# font are not linked but needed to show a window with readable text.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, hicolor-icon-theme")

include(CPack)
