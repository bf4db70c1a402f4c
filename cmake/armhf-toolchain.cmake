# Cross build for ARMv7-A hard-float Linux with Debian's armhf multiarch libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
# The cross compilers (g++-arm-linux-gnueabihf), and with the tests qemu-arm
# (qemu-user): a configure without them names the package.
foreach(compiler arm-linux-gnueabihf-gcc arm-linux-gnueabihf-g++)
  find_program(brenvo_cross_${compiler} ${compiler})
  if(NOT brenvo_cross_${compiler})
    message(FATAL_ERROR "The armhf build needs ${compiler}, which is not installed: "
      "apt-get install g++-arm-linux-gnueabihf (or scripts/test --install)")
  endif()
endforeach()
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# pkg-config must see the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Tests of the cross build run under user-mode emulation; the armhf loader and
# libraries sit at their multiarch paths, so no sysroot prefix is needed.
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  find_program(QEMU_ARM qemu-arm)
  if(NOT QEMU_ARM)
    message(FATAL_ERROR "The armhf build's tests run under qemu-arm, which is not installed: "
      "apt-get install qemu-user (or scripts/test --install); -DBUILD_TESTING=OFF builds without the tests")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM})
endif()
