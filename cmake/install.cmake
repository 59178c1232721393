# Installing Tessara for one user. The program writes its icon file into
# the directory that holds its executable at every start, so the executable
# goes into a directory of its own that the user owns (lib/tessara/), with
# a relative link to it in bin/; the program resolves the link to find its
# directory. Beside it: the menu entry, the menu icon in the hicolor theme
# (drawn at build time from the program's own icon picture), the AppStream
# metainfo, the man page and the licence.
#
# Every rule belongs to the component "tessara": the tests install it alone
# (cmake --install --component tessara), whose list of files goes to
# install_manifest_tessara.txt, so that they never overwrite the
# install_manifest.txt of a user's own install from the same build.
#
# Without a prefix of its own the install goes to ~/.local, which is where
# one user can run it from; a prefix the user cannot write (/usr/local, say)
# installs a program that fails at its first start.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where cmake --install puts Tessara"
    FORCE)
endif()
include(GNUInstallDirs)

set(TESSARA_PROGRAM_DIR "${CMAKE_INSTALL_LIBDIR}/tessara")
set(TESSARA_APP_ID org.tessara.tessara)
set(data_dir ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(data_out ${CMAKE_CURRENT_BINARY_DIR}/data)

install(TARGETS tessara RUNTIME DESTINATION ${TESSARA_PROGRAM_DIR} COMPONENT tessara)

# The link in bin/ and the menu entry, whose Exec names that link by its
# full path, as the menu's environment need not have ~/.local/bin on PATH.
# Both are made at install time, when the prefix is known.
file(RELATIVE_PATH TESSARA_LINK_TARGET "/prefix/${CMAKE_INSTALL_BINDIR}"
  "/prefix/${TESSARA_PROGRAM_DIR}/tessara")
configure_file(${data_dir}/install_link_and_entry.cmake.in
  ${data_out}/install_link_and_entry.cmake @ONLY)
install(SCRIPT ${data_out}/install_link_and_entry.cmake COMPONENT tessara)

# The menu icon at 32×32 and scaled by whole pixels, made by a small tool
# linked with the icon code.
add_executable(tessara_icon_png data/icon_png.cpp data/png_file.cpp)
target_link_libraries(tessara_icon_png PRIVATE tessara_core)
set(icon_pngs)
foreach(size 32 64 128 256)
  set(png ${data_out}/icons/${size}x${size}/tessara.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${data_out}/icons/${size}x${size}
    COMMAND tessara_icon_png ${size} ${png}
    DEPENDS tessara_icon_png
    COMMENT "Drawing the ${size}x${size} menu icon")
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    COMPONENT tessara)
endforeach()
add_custom_target(tessara_menu_icons ALL DEPENDS ${icon_pngs})

configure_file(${data_dir}/${TESSARA_APP_ID}.metainfo.xml.in
  ${data_out}/${TESSARA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${data_out}/${TESSARA_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tessara)

configure_file(${data_dir}/tessara.6 ${data_out}/tessara.6 @ONLY)
install(FILES ${data_out}/tessara.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT tessara)

install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT tessara)
