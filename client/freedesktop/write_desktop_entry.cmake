# Install step: the desktop entry with Exec naming the program where it is being
# installed. A path with more than plain characters is quoted as desktop entries
# quote (double quotes; ", `, $ and \ escaped by a backslash).
set(VELMORA_EXEC "${CMAKE_INSTALL_PREFIX}/${VELMORA_BINDIR}/VelmoraClient")
if(NOT VELMORA_EXEC MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" VELMORA_EXEC "${VELMORA_EXEC}")
  set(VELMORA_EXEC "\"${VELMORA_EXEC}\"")
endif()
# Written in a folder of this install's own: two installs of one build at once
# (two prefixes) would otherwise write one file, each installing the other's.
string(RANDOM LENGTH 16 run)
get_filename_component(entry_dir "${VELMORA_ENTRY_OUT}" DIRECTORY)
get_filename_component(entry_name "${VELMORA_ENTRY_OUT}" NAME)
configure_file("${VELMORA_ENTRY_IN}" "${entry_dir}/${run}/${entry_name}" @ONLY)
file(INSTALL "${entry_dir}/${run}/${entry_name}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELMORA_DATADIR}/applications")
file(REMOVE_RECURSE "${entry_dir}/${run}")
