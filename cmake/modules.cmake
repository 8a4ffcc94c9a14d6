# The modules under src/, from the bottom up, and what each may use. The main build
# and the fuzz build both read this list, so the module graph is declared once.
# A module may depend only on modules listed before it.
set(QUORVIX_MODULES support models cli config repo diffstat collect api commands)

set(QUORVIX_MODULE_support_DEPS PkgConfig::UUID)
set(QUORVIX_MODULE_models_DEPS support)
set(QUORVIX_MODULE_cli_DEPS)
set(QUORVIX_MODULE_config_DEPS support yaml-cpp tomlplusplus::tomlplusplus simdjson::simdjson)
set(QUORVIX_MODULE_repo_DEPS models support PkgConfig::LIBDEFLATE ZLIB::ZLIB Threads::Threads)
set(QUORVIX_MODULE_diffstat_DEPS repo models support Threads::Threads)
set(QUORVIX_MODULE_collect_DEPS diffstat repo models support Threads::Threads)
set(QUORVIX_MODULE_api_DEPS models support CURL::libcurl simdjson::simdjson)
set(QUORVIX_MODULE_commands_DEPS cli config collect api models support fmt::fmt)

# The third-party packages the modules use.
macro(quorvix_find_packages)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
  find_package(CURL REQUIRED)
  find_package(yaml-cpp REQUIRED)
  find_package(tomlplusplus REQUIRED)
  find_package(simdjson REQUIRED)
  find_package(fmt REQUIRED)
  find_package(Threads REQUIRED)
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
