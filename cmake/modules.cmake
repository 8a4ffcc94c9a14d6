# The modules under src/, from the bottom up, and what each may use. The main build
# and the fuzz build both read this list, so the module graph is declared once.
# A module may depend only on modules listed before it.
set(QUORVIX_MODULES support models cli config repo diffstat collect api commands)

set(QUORVIX_MODULE_support_DEPS ${CMAKE_DL_LIBS})
set(QUORVIX_MODULE_models_DEPS support)
set(QUORVIX_MODULE_cli_DEPS)
set(QUORVIX_MODULE_config_DEPS support yaml-cpp tomlplusplus::tomlplusplus simdjson::simdjson)
set(QUORVIX_MODULE_repo_DEPS models support PkgConfig::LIBDEFLATE ZLIB::ZLIB Threads::Threads)
set(QUORVIX_MODULE_diffstat_DEPS repo models support Threads::Threads)
set(QUORVIX_MODULE_collect_DEPS diffstat repo models support Threads::Threads)
set(QUORVIX_MODULE_api_DEPS models support quorvix_curl simdjson::simdjson Threads::Threads)
set(QUORVIX_MODULE_commands_DEPS cli config collect repo api models support fmt::fmt)

# The third-party packages the modules use.
macro(quorvix_find_packages)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  if(WIN32)
    # The static library: mingw's import library libz.dll.a ends in ".a" too.
    set(ZLIB_USE_STATIC_LIBS ON)
  endif()
  find_package(ZLIB REQUIRED)
  find_package(CURL REQUIRED)
  add_library(quorvix_curl INTERFACE IMPORTED)
  if(WIN32)
    target_link_libraries(quorvix_curl INTERFACE CURL::libcurl)
  else()
    # Loaded by src/api/curl_library.cpp when a client is made, so that runs that
    # send nothing start without it: its headers only.
    target_include_directories(quorvix_curl INTERFACE ${CURL_INCLUDE_DIRS})
  endif()
  find_package(yaml-cpp REQUIRED)
  find_package(simdjson REQUIRED)
  find_package(Threads REQUIRED)
  if(WIN32)
    # Header-only in the Windows build (cmake/windows/deps.sh installs the headers).
    find_path(QUORVIX_TOML_INCLUDE toml++/toml.h REQUIRED)
    add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
    target_include_directories(tomlplusplus::tomlplusplus INTERFACE ${QUORVIX_TOML_INCLUDE})
    find_path(QUORVIX_FMT_INCLUDE fmt/format.h REQUIRED)
    add_library(fmt::fmt INTERFACE IMPORTED)
    target_include_directories(fmt::fmt INTERFACE ${QUORVIX_FMT_INCLUDE})
    target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
  else()
    find_package(tomlplusplus REQUIRED)
    find_package(fmt REQUIRED)
  endif()
endmacro()

# Declares one static library PREFIX_<module> per module (sources src/<module>/*.cpp),
# linking the libraries of its dependencies under the same prefix.
function(quorvix_add_modules prefix source_root)
  foreach(name IN LISTS QUORVIX_MODULES)
    set(deps)
    foreach(dep IN LISTS QUORVIX_MODULE_${name}_DEPS)
      if(dep IN_LIST QUORVIX_MODULES)
        list(APPEND deps ${prefix}_${dep})
      else()
        list(APPEND deps ${dep})
      endif()
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${source_root}/src/${name}/*.cpp)
    add_library(${prefix}_${name} STATIC ${sources})
    target_include_directories(${prefix}_${name} PUBLIC ${source_root}/src)
    target_link_libraries(${prefix}_${name} PUBLIC ${deps})
  endforeach()
endfunction()
