# Test doubles of the outside peers (PKI backend, identity provider, content server, Dravik
# socket): one library for the tests, the tools/ program that starts them by hand and the
# benchmarks that run against them (whose build has no tests).
function(mervane_test_doubles_library)
  if(TARGET mervane_test_doubles)
    return()
  endif()
  file(GLOB doubles_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/testing/doubles/*.cpp)
  list(FILTER doubles_sources EXCLUDE REGEX "_test\\.cpp$")
  add_library(mervane_test_doubles STATIC ${doubles_sources})
  target_include_directories(mervane_test_doubles PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  # The HTTPS double reads and writes its TLS connections through the server's type-erased TLS
  # layer (common_boundary), which keeps the TLS stack out of its own compile.
  target_link_libraries(mervane_test_doubles PUBLIC crypto nlohmann_json::nlohmann_json
                        PRIVATE common_boundary Boost::headers OpenSSL::SSL OpenSSL::Crypto PkgConfig::SODIUM
                                Threads::Threads)
  mervane_warnings(mervane_test_doubles)
endfunction()
