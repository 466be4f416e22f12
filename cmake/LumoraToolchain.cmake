# Compiler launcher, linker and flags shared by every target.
find_program(LUMORA_CCACHE ccache)
if(LUMORA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${LUMORA_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${LUMORA_CCACHE}")
endif()

find_program(LUMORA_MOLD mold)
if(LUMORA_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# "Dev" is the everyday build: no optimisation and no debug info keep compiling fast; assertions stay on.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Dev CACHE STRING "" FORCE)
endif()
set(CMAKE_CXX_FLAGS_DEV "-O0 -g0")
set(CMAKE_C_FLAGS_DEV "-O0 -g0")

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Winvalid-pch)
# GCC collects its own garbage whenever its heap has grown by 30 % past a floor sized for small machines: on a large
# unity batch that was a tenth of the compile time. A floor of 1 GiB and a growth of 400 % between collections cut a
# batch's time by 7-11 % for a fifth more memory at its peak (the compile job pool below allows for it).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=400 --param=ggc-min-heapsize=1048576)
endif()
# Every target compiles with -pthread, which libraries with threads (GLib, ONNX Runtime) ask of their users anyway:
# the flag defines _REENTRANT, and one such target would otherwise be unable to use the shared precompiled header.
add_compile_options(-pthread)

if(LUMORA_SANITIZE)
  add_compile_options(-fsanitize=${LUMORA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${LUMORA_SANITIZE})
endif()
