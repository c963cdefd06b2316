# Install layout (GNUInstallDirs) and the Debian package. Programs find their data through
# FindDataDir: <bindir>/../share/skylift, so bindir and datadir must stay siblings.
include(GNUInstallDirs)
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "Installed programs look for their data in <bindir>/../share/skylift; with "
                  "bindir ${CMAKE_INSTALL_BINDIR} and datadir ${CMAKE_INSTALL_DATADIR} they need SKYLIFT_DATA_DIR")
endif()

set(SKYLIFT_APPSTREAM_ID "com.corvane.skylift")
set(SKYLIFT_HOMEPAGE_URL "https://skylift.example.org" CACHE STRING "Project home page, named in the AppStream metainfo")
set(SKYLIFT_SCREENSHOT_URL "${SKYLIFT_HOMEPAGE_URL}/screenshots" CACHE STRING
    "Where the pictures of docs/screenshots are published, for software centres")

set(SKYLIFT_DIST ${PROJECT_SOURCE_DIR}/dist)
set(SKYLIFT_DIST_OUT ${PROJECT_BINARY_DIR}/dist)

foreach(program skylift-cli skylift-sandbox skylift)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(SKYLIFT_DATA_DEST ${CMAKE_INSTALL_DATADIR}/skylift)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/lang ${PROJECT_SOURCE_DIR}/help DESTINATION ${SKYLIFT_DATA_DEST})
# The demo's pictures: `skylift-cli demo` looks for them under the data folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples DESTINATION ${SKYLIFT_DATA_DEST}
        FILES_MATCHING PATTERN "*.jpg" PATTERN "*.png" PATTERN "*.tif")

# Desktop integration.
install(FILES ${SKYLIFT_DIST}/skylift.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${SKYLIFT_DIST}/skylift.metainfo.xml.in ${SKYLIFT_DIST_OUT}/${SKYLIFT_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${SKYLIFT_DIST_OUT}/${SKYLIFT_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/src/gui/icons/skylift.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Bitmap icons for the sizes menus and panels ask for, rendered from the one SVG.
set(SKYLIFT_ICON_SIZES 16 22 24 32 48 64 128 256 512)
find_program(RSVG_CONVERT rsvg-convert)
find_program(IMAGEMAGICK_CONVERT convert)
set(icon_outputs)
foreach(size ${SKYLIFT_ICON_SIZES})
  set(png ${SKYLIFT_DIST_OUT}/icons/${size}x${size}/skylift.png)
  if(RSVG_CONVERT)
    set(render ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/src/gui/icons/skylift.svg)
  elseif(IMAGEMAGICK_CONVERT)
    set(render ${IMAGEMAGICK_CONVERT} -background none -density 1200 ${PROJECT_SOURCE_DIR}/src/gui/icons/skylift.svg
               -resize ${size}x${size} ${png})
  else()
    message(FATAL_ERROR "rsvg-convert (librsvg2-bin) or ImageMagick is needed to render the icons")
  endif()
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SKYLIFT_DIST_OUT}/icons/${size}x${size}
    COMMAND ${render}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/gui/icons/skylift.svg VERBATIM)
  list(APPEND icon_outputs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(skylift_icons ALL DEPENDS ${icon_outputs})

# Manual pages and shell completion.
foreach(page skylift skylift-cli skylift-sandbox)
  configure_file(${SKYLIFT_DIST}/man/${page}.1.in ${SKYLIFT_DIST_OUT}/man/${page}.1 @ONLY)
  install(FILES ${SKYLIFT_DIST_OUT}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${SKYLIFT_DIST}/completion/skylift-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME skylift-cli)

# The Debian package (scripts/package.sh). Library dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skylift)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Skylift developers <skylift@example.org>" CACHE STRING "Maintainer named in the package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop photo uploader for Flickr, Facebook and Picasa Web Albums")
set(CPACK_PACKAGE_DESCRIPTION "Skylift collects pictures in a queue and uploads them to an album of a photo service \
account, scaling each one down and writing it as JPEG where needed. skylift-cli does the same from a terminal; \
skylift-sandbox is a local stand-in for the services, for trying it out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SKYLIFT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's icons are SVG, drawn by Qt's SVG icon engine: a plugin, so no linked library
# names it and dpkg-shlibdeps cannot find it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# Log-in pages open in the desktop's browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
