# velko_embed(<target> NAMESPACE <ns> FUNCTION <fn> INPUT <file>)
# Compiles the bytes of <file> into <target> as `std::string_view <ns>::<fn>()`.
function(velko_embed target)
  cmake_parse_arguments(E "" "NAMESPACE;FUNCTION;INPUT" "DEPENDS" ${ARGN})
  string(MAKE_C_IDENTIFIER "${E_NAMESPACE}_${E_FUNCTION}" stem)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_INPUT} -DOUTPUT=${out} -DNAMESPACE=${E_NAMESPACE}
            -DFUNCTION=${E_FUNCTION} -P ${PROJECT_SOURCE_DIR}/cmake/bin2cpp.cmake
    DEPENDS "${E_INPUT}" ${E_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/bin2cpp.cmake
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
