# Where the Python package goes, relative to the install prefix, and its install component.
#   prefix /usr (Debian packaging): lib/python3/dist-packages, the folder every Debian python3
#     reads; other prefixes: the interpreter's own versioned folder below that prefix
#     (lib/python3.11/dist-packages for Debian's interpreter, site-packages for others).
set(KORVEL_PYTHON ${PYTHON_EXECUTABLE})
set(KORVEL_COMPONENT_PYTHON python)
# The interpreter's version (the Debian package depends on python3 of that minor version) and
# its module folder.
execute_process(
  COMMAND ${KORVEL_PYTHON} -c
    "import sys, sysconfig; print(f'{sys.version_info[0]}.{sys.version_info[1]}'); print(f'{sys.version_info[0]}.{sys.version_info[1] + 1}'); print(sysconfig.get_path('purelib'))"
  OUTPUT_VARIABLE _korvel_py OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" _korvel_py "${_korvel_py}")
list(GET _korvel_py 0 KORVEL_PYTHON_VERSION)
list(GET _korvel_py 1 KORVEL_PYTHON_NEXT_VERSION)
list(GET _korvel_py 2 _korvel_py_purelib)
set(_korvel_py_version ${KORVEL_PYTHON_VERSION})
# Empty: chosen from the prefix at every configure (a prefix changed later moves it along).
set(KORVEL_INSTALL_PYTHONDIR "" CACHE STRING
    "Python package folder, relative to the install prefix (empty: the interpreter's, see above)")
if(NOT KORVEL_INSTALL_PYTHONDIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND _korvel_py_purelib MATCHES "dist-packages")
    set(KORVEL_INSTALL_PYTHONDIR lib/python3/dist-packages)
  elseif(_korvel_py_purelib MATCHES "dist-packages")
    set(KORVEL_INSTALL_PYTHONDIR lib/python${_korvel_py_version}/dist-packages)
  else()
    set(KORVEL_INSTALL_PYTHONDIR lib/python${_korvel_py_version}/site-packages)
  endif()
endif()
# From the installed package folder (<pythondir>/korvel) to the library folder, for the RPATH.
file(RELATIVE_PATH KORVEL_PYTHON_TO_LIB ${CMAKE_INSTALL_PREFIX}/${KORVEL_INSTALL_PYTHONDIR}/korvel
     ${CMAKE_INSTALL_FULL_LIBDIR})
