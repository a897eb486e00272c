# What the two ARM toolchain files share: Debian's cross compiler for
# NATTER_CROSS_TRIPLET, the libraries of that multiarch triplet, and qemu-user to
# run what is built (the test discovery at build time, ctest, the e2e scripts).
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${NATTER_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${NATTER_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NATTER_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NATTER_CROSS_TRIPLET})

# Libraries and packages of the target only; programs (gzip, pkg-config) of
# this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${NATTER_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads the target's .pc files, never this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NATTER_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The loader and the shared libraries come from the multiarch packages, where
# they would be on the target itself, so qemu needs no prefix of its own.
find_program(NATTER_CROSS_EMULATOR ${NATTER_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NATTER_CROSS_EMULATOR})

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${NATTER_CROSS_DEB_ARCH})
