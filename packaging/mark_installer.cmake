# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once it has installed the files into its staging folder
# and before it packs them: the packaged executable's installer marker names the package kind, so
# that only packaged copies answer a bundle type. The executable in the build folder is untouched.
set(kinds_DEB deb)
set(kinds_RPM rpm)
set(kind "${kinds_${CPACK_GENERATOR}}")
if(NOT kind)
  message(FATAL_ERROR "no installer marker is known for the CPack generator ${CPACK_GENERATOR}")
endif()
set(executable "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VELKO_MARKED_EXECUTABLE}")
if(NOT EXISTS "${executable}")
  message(FATAL_ERROR "the executable to mark is not in the staging folder: ${executable}")
endif()
execute_process(
  COMMAND "${CPACK_VELKO_PYTHON}" "${CPACK_VELKO_MARK_SCRIPT}" "${executable}" "${kind}"
  RESULT_VARIABLE marked)
if(NOT marked EQUAL 0)
  message(FATAL_ERROR "cannot mark ${executable} as a ${kind} installation")
endif()
