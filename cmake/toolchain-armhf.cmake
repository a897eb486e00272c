# Cross build for 32-bit ARM with hardware floating point (Debian armhf: a
# Raspberry Pi on a 32-bit system) with Debian's cross compiler and the armhf
# libraries installed beside the machine's own (tools/setup.sh --cross):
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
# The built programs and tests run under qemu-user: tools/cross-test.sh.
set(NATTER_CROSS_TRIPLET arm-linux-gnueabihf)
set(NATTER_CROSS_QEMU qemu-arm-static)
set(NATTER_CROSS_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
