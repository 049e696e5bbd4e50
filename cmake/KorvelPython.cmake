# Where the Python package goes, relative to the install prefix, and its install component.
#   prefix /usr (Debian packaging): lib/python3/dist-packages, the folder every Debian python3
#     reads; other prefixes: the interpreter's own versioned folder below that prefix
#     (lib/python3.11/dist-packages for Debian's interpreter, site-packages for others).
set(KORVEL_PYTHON ${PYTHON_EXECUTABLE})
set(KORVEL_COMPONENT_PYTHON python)
if(NOT KORVEL_INSTALL_PYTHONDIR)
  execute_process(
    COMMAND ${KORVEL_PYTHON} -c
      "import sys, sysconfig; print(f'{sys.version_info[0]}.{sys.version_info[1]}'); print(sysconfig.get_path('purelib'))"
    OUTPUT_VARIABLE _korvel_py OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" _korvel_py "${_korvel_py}")
  list(GET _korvel_py 0 _korvel_py_version)
  list(GET _korvel_py 1 _korvel_py_purelib)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND _korvel_py_purelib MATCHES "dist-packages")
    set(_korvel_pydir lib/python3/dist-packages)
  elseif(_korvel_py_purelib MATCHES "dist-packages")
    set(_korvel_pydir lib/python${_korvel_py_version}/dist-packages)
  else()
    set(_korvel_pydir lib/python${_korvel_py_version}/site-packages)
  endif()
  set(KORVEL_INSTALL_PYTHONDIR ${_korvel_pydir} CACHE STRING
      "Python package folder, relative to the install prefix")
endif()
# From the installed package folder (<pythondir>/korvel) to the library folder, for the RPATH.
file(RELATIVE_PATH KORVEL_PYTHON_TO_LIB ${CMAKE_INSTALL_PREFIX}/${KORVEL_INSTALL_PYTHONDIR}/korvel
     ${CMAKE_INSTALL_FULL_LIBDIR})
