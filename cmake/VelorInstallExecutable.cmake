# SPDX-License-Identifier: LGPL-2.1-or-later
# velor_install_executable(target [DESTINATION dir])
#
# Installs a program (default destination: the binary folder) with a run path relative to its
# own folder, such as $ORIGIN/../lib, so that it finds the project's library in whatever prefix
# the tree is installed or moved to, without LD_LIBRARY_PATH. With VELOR_RELATIVE_RUN_PATH off
# (a distribution's package, whose library lies in the system's library folder) it sets none.
option(VELOR_RELATIVE_RUN_PATH "Give installed programs a run path relative to their folder" ON)
function(velor_install_executable target)
    cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "velor_install_executable: unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_DESTINATION)
        set(ARG_DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    if(IS_ABSOLUTE "${ARG_DESTINATION}")
        set(full_destination "${ARG_DESTINATION}")
    else()
        set(full_destination "${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}")
    endif()
    file(RELATIVE_PATH to_libdir "${full_destination}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    string(REGEX REPLACE "/$" "" to_libdir "${to_libdir}")
    if(to_libdir STREQUAL "")
        set(run_path "$ORIGIN")
    else()
        set(run_path "$ORIGIN/${to_libdir}")
    endif()
    if(VELOR_RELATIVE_RUN_PATH)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${run_path}")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${ARG_DESTINATION})
endfunction()
