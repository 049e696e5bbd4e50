# Where things go on `cmake --install`, and the install components the Debian packages are cut
# from (see KorvelPackaging.cmake):
#   runtime      libKorvel_API.so.1 and the udev rule          -> libkorvel-api1
#   development  header, .so link, pkg-config and CMake files  -> libkorvel-api-dev
#   tools        korvel and its manual page                    -> korvel-tools
#   viewer       halvex, its manual page, desktop entry, icon  -> halvex
#   gstreamer    the korvelsrc plugin and korvel-rtsp-server  -> gstreamer1.0-korvel
set(KORVEL_COMPONENT_RUNTIME runtime)
set(KORVEL_COMPONENT_DEVELOPMENT development)
set(KORVEL_COMPONENT_TOOLS tools)
set(KORVEL_COMPONENT_VIEWER viewer)
set(KORVEL_COMPONENT_GSTREAMER gstreamer)

# udev reads rules from <prefix>/lib/udev/rules.d for both /usr and /usr/local, never from a
# multiarch directory, so this is not CMAKE_INSTALL_LIBDIR.
set(KORVEL_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING
    "udev rules directory, relative to the prefix")

# The programs find the library next to them in any prefix: an RPATH relative to their own
# place ($ORIGIN), so an installed tree can be moved or unpacked anywhere and still run.
file(RELATIVE_PATH _korvel_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(KORVEL_INSTALL_RPATH "$ORIGIN/${_korvel_bin_to_lib}")
unset(_korvel_bin_to_lib)
