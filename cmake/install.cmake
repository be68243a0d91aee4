# `make install` (cmake --install BUILD --prefix PREFIX, DESTDIR honoured):
#
#   PREFIX/bin/                    tally, tally-passwd, tally-admin
#   PREFIX/share/tally/            frontend/, schema.sql, postgres/schema.sql,
#                                  and the examples tally.default (the
#                                  settings file) and tally-postgres.conf
#                                  (the unit's drop-in for PostgreSQL)
#   PREFIX/libexec/tally/          the unit's start-up helper and the
#                                  database maker it calls
#   PREFIX/lib/systemd/system/     tally.service, with PREFIX's paths
#   /etc/default/tally             the settings, from tally.default, only
#                                  where the file does not exist
#
# The unit is configured when it is installed, not when the build is, so
# that its paths follow the --prefix given to cmake --install.
#
# Only the programs are installed targets, so the install needs no more
# built than the target tally_programs (make install builds just that).
# Everything is in the component "tally" but /etc/default/tally, which is
# in "settings": `cmake --install BUILD --component tally` leaves this
# machine's /etc alone (tests/install/verify_unit.sh).
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tally)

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
install(FILES ${PROJECT_SOURCE_DIR}/deploy/tally.default ${PROJECT_SOURCE_DIR}/deploy/tally-postgres.conf
  DESTINATION ${tally_share_dir})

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

# /etc/default/tally, the settings file the unit reads (it names that path
# whatever the prefix): written from tally.default, root's and mode 600,
# only where nothing is there, so that an install never replaces the
# operator's settings. Below a DESTDIR it lands in DESTDIR/etc/default
# (file(INSTALL) adds DESTDIR), and the directories it makes there are
# opened as those above.
install(CODE "set(tally_settings_example [[${PROJECT_SOURCE_DIR}/deploy/tally.default]])"
  COMPONENT settings)
install(CODE [[
  set(settings_file "$ENV{DESTDIR}/etc/default/tally")
  if(EXISTS "${settings_file}" OR IS_SYMLINK "${settings_file}")
    message(STATUS "Kept, as the operator's own: ${settings_file}")
  else()
    set(made_directories "")
    get_filename_component(directory "${settings_file}" DIRECTORY)
    while(NOT EXISTS "${directory}")
      list(APPEND made_directories "${directory}")
      get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
    file(INSTALL "${tally_settings_example}" DESTINATION /etc/default RENAME tally
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    if(made_directories)
      file(CHMOD ${made_directories} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endif()
]] COMPONENT settings)
