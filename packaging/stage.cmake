# Runs in CPack after the install rules have filled the staging tree: compresses
# the manual page and adds the copyright file and a changelog under
# usr/share/doc/kesh, as Debian's policy asks of a package.
file(GLOB_RECURSE kesh_staged_pages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/kesh.1)
if(NOT kesh_staged_pages)
  message(FATAL_ERROR "kesh.1 is not in the staging tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page ${kesh_staged_pages})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
  # <root>/usr/share/man/man1/kesh.1 -> <root>/usr/share/doc/kesh
  get_filename_component(share ${page} DIRECTORY)
  get_filename_component(share ${share} DIRECTORY)
  get_filename_component(share ${share} DIRECTORY)
  set(doc ${share}/doc/kesh)
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_KESH_COPYRIGHT_FILE} ${doc}/copyright)
  file(WRITE ${doc}/changelog
       "kesh (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Package built from the kesh source tree.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${CPACK_KESH_CHANGELOG_DATE}\n")
  execute_process(COMMAND gzip -9nf ${doc}/changelog RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${doc}/changelog failed")
  endif()
endforeach()
