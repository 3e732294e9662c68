# Cross build for the charger's board: 32-bit ARMv7, hard float (Debian armhf).
#
# Compiler: Debian's g++-arm-linux-gnueabihf. Libraries: Debian's armhf packages, either
# unpacked into a private root (CHARGER_ARMHF_SYSROOT, what scripts/test-armhf makes) or, when
# that is empty, installed as :armhf multiarch packages on the host.
# Binaries built here run on x86 through qemu-arm-static (tests, gtest discovery).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The notes on argument passing changed in GCC 7.1 concern mixing code from before it; every
# object and library here comes from GCC 12. GCC 12 on 32-bit targets at -O3 reports overlaps and
# over-reads inside libstdc++'s own string code (a string_view's find taking npos as a bound, a
# literal prepended to a string) that are none: those two stay warnings there, not errors; the
# x86 builds keep both as errors.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi -Wno-error=restrict -Wno-error=stringop-overread")

set(CHARGER_ARMHF_SYSROOT "" CACHE PATH "Root holding the armhf libraries (empty: host multiarch)")
# try_compile projects see only what is forwarded.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CHARGER_ARMHF_SYSROOT)

find_program(CHARGER_QEMU_ARM NAMES qemu-arm-static qemu-arm)

if(CHARGER_ARMHF_SYSROOT)
  set(CMAKE_SYSROOT "${CHARGER_ARMHF_SYSROOT}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CHARGER_ARMHF_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
    "${CHARGER_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${CHARGER_ARMHF_SYSROOT}/usr/share/pkgconfig")
  set(_charger_qemu_prefix "${CHARGER_ARMHF_SYSROOT}")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
  set(_charger_qemu_prefix "/usr/arm-linux-gnueabihf")
endif()

if(CHARGER_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CHARGER_QEMU_ARM};-L;${_charger_qemu_prefix}")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
