# `make install` (cmake --install BUILD --prefix PREFIX, DESTDIR honoured):
#
#   PREFIX/bin/                    tally, tally-passwd, tally-admin
#   PREFIX/share/tally/            frontend/, schema.sql, postgres/schema.sql
#   PREFIX/libexec/tally/          the unit's start-up helper and the
#                                  database maker it calls
#   PREFIX/lib/systemd/system/     tally.service, with PREFIX's paths
#
# The unit is configured when it is installed, not when the build is, so
# that its paths follow the --prefix given to cmake --install.
include(GNUInstallDirs)

set(tally_share_dir ${CMAKE_INSTALL_DATADIR}/tally)
set(tally_libexec_dir ${CMAKE_INSTALL_LIBEXECDIR}/tally)
set(tally_unit_dir lib/systemd/system)
set(tally_destinations ${CMAKE_INSTALL_BINDIR} ${tally_share_dir}/frontend
  ${tally_share_dir}/postgres ${tally_libexec_dir} ${tally_unit_dir})

# The paths, relative to the prefix, for the code that runs at install time.
install(CODE "
  set(tally_unit_template [[${PROJECT_SOURCE_DIR}/deploy/tally.service.in]])
  set(tally_configured_unit_dir [[${CMAKE_BINARY_DIR}/deploy]])
  set(tally_bin_dir [[${CMAKE_INSTALL_BINDIR}]])
  set(tally_share_dir [[${tally_share_dir}]])
  set(tally_libexec_dir [[${tally_libexec_dir}]])
  set(tally_unit_dir [[${tally_unit_dir}]])
  set(tally_destinations [[${tally_destinations}]])
")
# First, so that a prefix the unit cannot name stops the install before
# anything is copied: systemd splits a command line at white space and
# expands % specifiers.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "[ \t%]")
    message(FATAL_ERROR "tally.service cannot name a prefix with white space or % in it: "
      "\"${CMAKE_INSTALL_PREFIX}\"")
  endif()
]])

# CMake makes missing directories under the umask of the one who installs,
# and the service's user must read them: the directories that this install
# makes are noted here and opened to everyone (rwxr-xr-x) at the end.
# Directories that were there already keep their modes.
install(CODE [[
  set(tally_made_directories "")
  foreach(destination IN LISTS tally_destinations)
    set(directory "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}")
    while(NOT EXISTS "${directory}")
      list(APPEND tally_made_directories "${directory}")
      get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
  endforeach()
]])

set(tally_programs tally tally-passwd)
if(TARGET tally-admin)
  list(APPEND tally_programs tally-admin)
endif()
install(TARGETS ${tally_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/frontend DESTINATION ${tally_share_dir})
install(FILES ${PROJECT_SOURCE_DIR}/database/schema.sql DESTINATION ${tally_share_dir})
install(FILES ${PROJECT_SOURCE_DIR}/database/postgres/schema.sql
  DESTINATION ${tally_share_dir}/postgres)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/deploy/prepare-state-directory.sh
  DESTINATION ${tally_libexec_dir} RENAME prepare-state-directory)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make-database.sh
  DESTINATION ${tally_libexec_dir} RENAME make-database)

install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_unit.cmake)

install(CODE [[
  if(tally_made_directories)
    list(REMOVE_DUPLICATES tally_made_directories)
    file(CHMOD ${tally_made_directories} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
]])
