# mervane_embed_resources(<target> FUNCTION <qualified::name> BASE <dir> FILES <files...>)
#
# Compiles the files into <target> as a generated C++ source defining
#   const std::map<std::string_view, std::string_view>& <qualified::name>();
# keyed by the path relative to BASE. Rebuilt whenever a file changes.
function(mervane_embed_resources target)
  cmake_parse_arguments(E "" "FUNCTION;BASE" "FILES" ${ARGN})
  string(MAKE_C_IDENTIFIER "${E_FUNCTION}" ident)
  set(out ${CMAKE_BINARY_DIR}/generated/${ident}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${E_FUNCTION} -DBASE=${E_BASE}
            "-DFILES=${E_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    DEPENDS ${E_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    COMMENT "Embedding resources for ${E_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
