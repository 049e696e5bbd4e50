# The project's one version number (project(Korvel VERSION ...)) as a generated header for the
# library's Korvel_GetVersion and the programs' --version. The header is private to the build:
# the installed tree has the single public header korvel_api.h.
if(PROJECT_VERSION_MINOR GREATER 255 OR PROJECT_VERSION_PATCH GREATER 255)
  message(FATAL_ERROR "Version ${PROJECT_VERSION}: minor and patch must fit in a byte of the library version word")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvel_version.h.in
               ${PROJECT_BINARY_DIR}/generated/korvel_version.h @ONLY)
add_library(korvel_version INTERFACE)
target_include_directories(korvel_version INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)
