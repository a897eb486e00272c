# Cross build for 64-bit ARM (Debian arm64: a Raspberry Pi 3, 4 or 5 on a 64-bit
# system) with Debian's cross compiler and the arm64 libraries installed beside
# the machine's own (tools/setup.sh --cross):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
# The built programs and tests run under qemu-user: tools/cross-test.sh.
set(NATTER_CROSS_TRIPLET aarch64-linux-gnu)
set(NATTER_CROSS_QEMU qemu-aarch64-static)
set(NATTER_CROSS_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
