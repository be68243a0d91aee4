# Run by cmake --install (install.cmake sets the tally_* paths, relative to
# the prefix, before it): installs tally.service, made from its template
# with the absolute paths under this install's CMAKE_INSTALL_PREFIX.
#
# The unit is made under a name of this install's own, so that installs to
# several prefixes at once (as the tests do) never install each other's.
set(TALLY_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(TALLY_BIN_DIR "${CMAKE_INSTALL_PREFIX}/${tally_bin_dir}")
set(TALLY_SHARE_DIR "${CMAKE_INSTALL_PREFIX}/${tally_share_dir}")
set(TALLY_LIBEXEC_DIR "${CMAKE_INSTALL_PREFIX}/${tally_libexec_dir}")
set(TALLY_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/${tally_unit_dir}")

string(RANDOM LENGTH 12 tally_install_tag)
set(tally_unit "${tally_configured_unit_dir}/tally.service.${tally_install_tag}")
configure_file("${tally_unit_template}" "${tally_unit}" @ONLY)
file(INSTALL "${tally_unit}" DESTINATION "${TALLY_UNIT_DIR}" RENAME tally.service
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE "${tally_unit}")
