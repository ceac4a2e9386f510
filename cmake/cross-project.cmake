# Included at the end of the top-level project() of the cross builds (the
# presets set CMAKE_PROJECT_INCLUDE to this file). The image for the emulator's
# board carries the end-to-end test of the real binary under qemu-system-arm
# (tests/emulator); CTest needs testing enabled in the top-level directory for
# `ctest --preset qemu-stm32vl` to find it.
if(DOSING_PLATFORM STREQUAL "qemu-stm32vl")
  enable_testing()
endif()
