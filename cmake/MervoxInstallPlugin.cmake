# SPDX-License-Identifier: BSD-3-Clause
# mervox_install_plugin(TARGET DIR COMPONENT): installs a host's plugin
# module into DIR (relative to the prefix) as COMPONENT. The installed
# plugin finds an installed libmervox outside the system's library folders
# through a path relative to itself. (GStreamer, Wireshark, mediastreamer2.)
function(mervox_install_plugin target dir component)
  install(TARGETS ${target} LIBRARY DESTINATION ${dir} COMPONENT ${component})
  if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH rel ${CMAKE_INSTALL_PREFIX}/${dir} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  endif()
endfunction()
