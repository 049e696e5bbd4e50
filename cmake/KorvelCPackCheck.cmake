# Read by cpack before it builds each package (CPACK_PROJECT_CONFIG_FILE): a Debian package
# installs under /usr only, so a layout that cannot be moved there is refused with the way out.
if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR
    "korvel: Debian packages install under /usr, not ${CPACK_PACKAGING_INSTALL_PREFIX}; "
    "build them with scripts/build-packages.sh")
endif()
if(CPACK_KORVEL_ABSOLUTE_DIRS)
  message(FATAL_ERROR
    "korvel: this build installs into absolute folders (${CPACK_KORVEL_ABSOLUTE_DIRS}), which "
    "a package under /usr cannot hold; build the packages with scripts/build-packages.sh")
endif()
