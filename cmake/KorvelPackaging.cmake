# Debian packages with CPack, split the Debian way (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/build-packages.sh does it all):
#   libkorvel-api1      the shared library and the udev rule
#   libkorvel-api-dev   header, .so link, pkg-config and CMake package files
#   korvel-tools        the korvel command-line tool
#   halvex              the Qt viewer
#   python3-korvel      the Python module (with KORVEL_BUILD_PYTHON)
# each stripped, its debug symbols in a -dbgsym package, its library dependencies worked out by
# dpkg-shlibdeps, and the dependencies between them pinned to this exact version.
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "The ZQ880 camera software authors")
set(CPACK_PACKAGE_CONTACT "The ZQ880 camera software authors <noreply@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package has its own synopsis, the first line of its description below. CPackDeb puts the
# package summary in front of every component's description unless it is CPack's own default,
# so the summary is left at that default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Not CPACK_STRIP_FILES: the -dbgsym packages are cut from unstripped binaries, and CPackDeb
# strips each one (objcopy --strip-unneeded) as it moves the debug symbols out.
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' dependency on our own library comes from the inter-package dependency below;
# dpkg-shlibdeps finds the library in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/link_library)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(_korvel_exact "(= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkorvel-api${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "ZQ880 USB camera library
Korvel_API finds a ZQ880 USB 2.0 high-definition camera, follows it being
unplugged and plugged in again, reads and writes its registers and settings
and streams its YUV 4:2:2 frames. It has a built-in simulated camera
(KORVEL_SIMULATE=1).

This package holds the shared library and the udev rule that gives the
logged-in user access to the camera.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkorvel-api-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkorvel-api${PROJECT_VERSION_MAJOR} ${_korvel_exact}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "ZQ880 USB camera library - development files
The C header korvel_api.h, the link to the shared library, and the
pkg-config (korvel_api) and CMake (find_package(Korvel_API), target
Korvel::API) files.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME korvel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkorvel-api${PROJECT_VERSION_MAJOR} ${_korvel_exact}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "ZQ880 USB camera - command-line tool
korvel reads the camera's identification, registers, EEPROMs and settings,
writes them, runs register scripts, streams frames, grabs raw frames and
records AVI movies.")

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME halvex)
set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "libkorvel-api${PROJECT_VERSION_MAJOR} ${_korvel_exact}")
set(CPACK_COMPONENT_VIEWER_DESCRIPTION "ZQ880 USB camera - viewer
Halvex shows the camera's live picture with zoom and interpolation and
reaches every setting through its control panel; it takes JPEG and TIFF
stills and records AVI movies.")

set(CPACK_COMPONENTS_ALL runtime development tools)
if(KORVEL_BUILD_VIEWER)
  list(APPEND CPACK_COMPONENTS_ALL viewer)
endif()
if(KORVEL_BUILD_PYTHON)
  # The extension is built for one interpreter version (its file name says cpython-3XX).
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-korvel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "libkorvel-api${PROJECT_VERSION_MAJOR} ${_korvel_exact}, python3 (>= ${KORVEL_PYTHON_VERSION}), python3 (<< ${KORVEL_PYTHON_NEXT_VERSION}), python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "ZQ880 USB camera - Python module
The korvel module for Python 3: the camera's settings as properties,
registers, I2C and EEPROM, and streams of frames as numpy arrays (YUYV as
sent, or BGR by the camera software's own conversion). Works with the
library's simulated camera too.")
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
unset(_korvel_exact)

include(CPack)
