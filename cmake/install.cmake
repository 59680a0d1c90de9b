# What `cmake --install` puts under the prefix (and the Debian package under
# /usr; `make deb`):
#   bin/vantorelle, bin/vantorelle-preview        the programs users run
#   lib/vantorelle/vantorelle-images              the renderer vantorelle runs, and
#   lib/vantorelle/libqvvantorelle.so             the module, found relative to bin/
#                                                 (renderer/module/module_file.h)
#   lib/python3.N/dist-packages/vantorelle        the Python package (python/CMakeLists.txt)
#   share/man/man1/vantorelle.1, vantorelle-preview.1
#   share/bash-completion/completions/vantorelle, vantorelle-preview
#   share/doc/vantorelle/README.md, cli/README.md
#   share/vantorelle/windows/QVVantorelle.dll     the Windows module and a note on where it
#   share/vantorelle/windows/README.txt           goes, when the Windows build is there
# Nothing installed names the build tree or the prefix: the tree can be
# moved as a whole (tests/install/relocated.sh).

install(TARGETS vantorelle vantorelle-preview RUNTIME DESTINATION bin)
install(TARGETS vantorelle_images RUNTIME DESTINATION ${VANT_HELPER_INSTALL_DIR})
install(TARGETS qvvantorelle LIBRARY DESTINATION ${VANT_HELPER_INSTALL_DIR})

# The preview's page is a section of the one manual page.
file(WRITE ${CMAKE_BINARY_DIR}/share/man/man1/vantorelle-preview.1 ".so man1/vantorelle.1\n")
install(FILES ${VANT_MAN_PAGE} ${CMAKE_BINARY_DIR}/share/man/man1/vantorelle-preview.1 DESTINATION share/man/man1)
install(FILES ${VANT_COMPLETION} DESTINATION share/bash-completion/completions)
install(FILES ${VANT_COMPLETION} DESTINATION share/bash-completion/completions RENAME vantorelle-preview)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vantorelle)
install(FILES ${PROJECT_SOURCE_DIR}/cli/README.md DESTINATION share/doc/vantorelle/cli)

# The Windows module, from the Windows build (`cmake --build --preset
# windows`) when it is there at install time; another file with
# -DVANT_WINDOWS_MODULE=PATH.
set(VANT_WINDOWS_MODULE ${PROJECT_SOURCE_DIR}/build/windows/bin/QVVantorelle.dll
    CACHE FILEPATH "The Windows module installed under share/vantorelle/windows (skipped when absent)")
install(CODE "
  if(EXISTS \"${VANT_WINDOWS_MODULE}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/vantorelle/windows\" TYPE FILE
         FILES \"${VANT_WINDOWS_MODULE}\" \"${PROJECT_SOURCE_DIR}/Win/README.txt\")
  else()
    message(STATUS \"Not installing the Windows module: ${VANT_WINDOWS_MODULE} is not built\")
  endif()")

# The Debian package: `make deb` (cpack -G DEB in the build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QV Vantorelle")
set(CPACK_PACKAGE_CONTACT "QV Vantorelle developers <vantorelle@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "point-force image distortion effect: renderer, preview and Python package")
set(CPACK_PACKAGE_DESCRIPTION
    "The vantorelle renderer runs the QV Vantorelle effect module (two animatable point forces that pull an \
image in or push it out) on images, numbered sequences and movies from the command line; with the \
interactive preview (vantorelle-preview), the Python package (import vantorelle) and its Dask render \
farm (python3 -m vantorelle.farm), and the Windows build of the module.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The shared libraries' packages, found by dpkg-shlibdeps from the installed
# programs and libraries; the interpreter and numpy are no shared library of
# any of them, so they are named here (the extension is built for this one
# Python version).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(VANT_PYTHON)
  math(EXPR next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${next_minor}), python3-numpy")
endif()
# The interpreter writes __pycache__ folders into the package's folder
# that dpkg does not know of: removed with it.
if(VANT_PYTHON)
  set(VANT_PACKAGE_PYTHON_DIR /usr/${VANT_PYTHON_INSTALL_DIR}/vantorelle)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/prerm
       "#!/bin/sh\nset -e\n"
       "# The bytecode Python wrote beside the package's files.\n"
       "if [ -d ${VANT_PACKAGE_PYTHON_DIR} ]; then\n"
       "  find ${VANT_PACKAGE_PYTHON_DIR} -depth -type d -name __pycache__ -exec rm -rf {} +\n"
       "fi\n")
  file(CHMOD ${CMAKE_BINARY_DIR}/debian/prerm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/prerm)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "man-db, bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
include(CPack)
