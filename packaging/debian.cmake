# The Debian package: `cpack -G DEB` in the build directory packs the install
# rules under /usr into kesh_<version>_<arch>.deb. The dependencies come from
# dpkg-shlibdeps; the maintainer scripts offer kesh as the system awk at the
# lowest priority; stage.cmake adds what Debian's policy asks of every package
# (compressed manual page, copyright, changelog) to the staged tree only, so
# that `cmake --install` is unchanged.

set(CPACK_PACKAGE_NAME kesh)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The kesh authors <kesh@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "interpreter for the AWK programming language\n"
       "kesh runs AWK programs as POSIX describes them: patterns and actions over\n"
       "records and fields, associative arrays, user functions, printf, getline\n"
       "and command pipes. It compiles the program into instructions for a stack\n"
       "machine and brings its own regular-expression matcher.\n"
       ".\n"
       "The package offers kesh as an alternative for awk and nawk at the lowest\n"
       "priority, so it replaces no AWK that is already installed; the command\n"
       "update-alternatives --set awk /usr/bin/kesh makes it the system awk.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The copyright file in Debian's machine-readable form, its licence text taken
# from LICENSE (continuation lines indented, empty lines as " .").
file(READ ${CMAKE_SOURCE_DIR}/LICENSE kesh_license)
string(REGEX REPLACE "^MIT License\n\n" "" kesh_license "${kesh_license}")
string(REGEX REPLACE "\n+$" "" kesh_license "${kesh_license}")
string(REPLACE "\n\n" "\n.\n" kesh_license "${kesh_license}")
string(REPLACE "\n" "\n " kesh_license "${kesh_license}")
set(KESH_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/packaging/copyright)
file(WRITE ${KESH_COPYRIGHT_FILE}
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: kesh\n"
     "\n"
     "Files: *\n"
     "Copyright: 2026 the kesh authors\n"
     "License: Expat\n"
     " ${kesh_license}\n")
set(CPACK_KESH_COPYRIGHT_FILE ${KESH_COPYRIGHT_FILE})
string(TIMESTAMP CPACK_KESH_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/stage.cmake)

include(CPack)
