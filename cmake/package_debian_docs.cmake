# Run by CPack on the staged tree before it is packaged: in the Debian package the
# licence is the machine-readable copyright file (packaging/copyright, pointing
# at Debian's copy of the Apache License) and the changelog built from
# CHANGELOG.md stands beside it, where Debian's policy wants them. Lintian's
# overrides name the libraries the self-contained binary links in on purpose.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/quorvix/LICENSE")
if(NOT staged)
  message(FATAL_ERROR "package_debian_docs: no share/doc/quorvix/LICENSE in the staged tree")
endif()
foreach(license IN LISTS staged)
  get_filename_component(doc_dir "${license}" DIRECTORY)
  file(REMOVE "${license}")
  file(COPY_FILE "${CPACK_QUORVIX_SOURCE_DIR}/packaging/copyright" "${doc_dir}/copyright")
  file(COPY_FILE "${CPACK_QUORVIX_DOCS_DIR}/changelog.gz" "${doc_dir}/changelog.gz")
  get_filename_component(share_dir "${doc_dir}/../.." ABSOLUTE)
  file(MAKE_DIRECTORY "${share_dir}/lintian/overrides")
  file(COPY_FILE "${CPACK_QUORVIX_SOURCE_DIR}/packaging/lintian-overrides" "${share_dir}/lintian/overrides/quorvix")
endforeach()
