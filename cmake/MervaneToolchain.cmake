# Build tools that make a build faster without changing what it builds; each is used when
# scripts/setup has installed it and can be turned off.

# ccache: checkouts of the same sources (a second clone, a work tree, a clean rebuild) share their
# objects. Paths are taken relative to the source tree and the build folder is left out of the
# hash, so that the same source compiles to the same cache entry in every checkout. The test
# programs' precompiled headers (MervaneFeature.cmake) are cached too: ccache takes a compile that
# uses one only when told that its macros and time stamps may be ignored (the header itself is
# hashed).
option(MERVANE_CCACHE "Compile through ccache when it is installed" ON)
if(MERVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(MERVANE_CCACHE_PROGRAM ccache)
  if(MERVANE_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros ${MERVANE_CCACHE_PROGRAM})
  endif()
endif()

# mold links the large test executables several times faster than the default linker.
option(MERVANE_MOLD "Link with mold when it is installed" ON)
if(MERVANE_MOLD)
  find_program(MERVANE_MOLD_PROGRAM mold)
  if(MERVANE_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  endif()
endif()
