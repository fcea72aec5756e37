# Install step: the desktop entry with Exec naming the program where it is being
# installed. A path with more than plain characters is quoted as desktop entries
# quote (double quotes; ", `, $ and \ escaped by a backslash).
set(VELMORA_EXEC "${CMAKE_INSTALL_PREFIX}/${VELMORA_BINDIR}/VelmoraClient")
if(NOT VELMORA_EXEC MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" VELMORA_EXEC "${VELMORA_EXEC}")
  set(VELMORA_EXEC "\"${VELMORA_EXEC}\"")
endif()
configure_file("${VELMORA_ENTRY_IN}" "${VELMORA_ENTRY_OUT}" @ONLY)
file(INSTALL "${VELMORA_ENTRY_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELMORA_DATADIR}/applications")
