# Run by CPack on the staged tree before it is packaged: the zsh completion
# moves to the directory that Debian's zsh searches for packaged completions.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/zsh/site-functions/_quorvix")
foreach(file IN LISTS staged)
  get_filename_component(site_dir "${file}" DIRECTORY)
  get_filename_component(zsh_dir "${site_dir}" DIRECTORY)
  file(MAKE_DIRECTORY "${zsh_dir}/vendor-completions")
  file(RENAME "${file}" "${zsh_dir}/vendor-completions/_quorvix")
  file(GLOB left "${site_dir}/*")
  if(NOT left)
    file(REMOVE_RECURSE "${site_dir}")
  endif()
endforeach()
