# Compiler launcher, linker and flags shared by every target of ours.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# RelWithDebInfo keeps assertions: tests run with them on.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

if(QUILLON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(QUILLON_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(QUILLON_SANITIZE)
  # GCC 12 reports false maybe-uninitialized warnings inside standard headers
  # when instrumenting for ASan.
  list(APPEND QUILLON_WARNINGS -Wno-maybe-uninitialized)
endif()
if(QUILLON_WERROR)
  list(APPEND QUILLON_WARNINGS -Werror)
endif()
