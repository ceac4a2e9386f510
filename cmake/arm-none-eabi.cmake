# Toolchain file for the cross builds: Cortex-M3 (STM32F103) with the GNU Arm
# Embedded toolchain (arm-none-eabi-gcc) and picolibc, a small C library.
#
# Used by the configure presets stm32f103rb and qemu-stm32vl. The memory
# layout, the start-up code and the image targets are chosen by
# platform/stm32f103/CMakeLists.txt from DOSING_PLATFORM.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

# No operating system to link test programs against: configure checks
# compile static libraries only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(DOSING_ARM_PREFIX "arm-none-eabi-" CACHE STRING "Prefix of the cross tools")
set(CMAKE_C_COMPILER ${DOSING_ARM_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${DOSING_ARM_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${DOSING_ARM_PREFIX}gcc)
find_program(CMAKE_OBJCOPY ${DOSING_ARM_PREFIX}objcopy)
find_program(CMAKE_OBJDUMP ${DOSING_ARM_PREFIX}objdump)
find_program(CMAKE_SIZE ${DOSING_ARM_PREFIX}size)
find_program(CMAKE_NM ${DOSING_ARM_PREFIX}nm)

# Core and instruction set; sections per function and per object so that the
# linker drops what nothing uses; a stack usage file (.su) and a call graph
# with frame sizes (.ci) per translation unit for tools/stack_usage.py.
set(_dosing_cpu_flags "-mcpu=cortex-m3 -mthumb")
# picolibc's headers and libraries, and the integer-only variant of its
# formatted printing (the firmware formats %u, %s and %x, nothing wider); the
# macro selects it when compiling and when linking.
set(_dosing_libc_flags "--specs=picolibc.specs -DPICOLIBC_INTEGER_PRINTF_SCANF")
set(_dosing_common_flags
    "${_dosing_cpu_flags} ${_dosing_libc_flags} -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su")
set(CMAKE_C_FLAGS_INIT "${_dosing_common_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${_dosing_common_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${_dosing_cpu_flags}")

# Optimised for size in every configuration (the stack budget assumes it);
# debug information costs no flash and helps a debugger on the board.
foreach(_lang C CXX ASM)
  set(CMAKE_${_lang}_FLAGS_DEBUG_INIT "-Os -g")
  set(CMAKE_${_lang}_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
  set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO_INIT "-Os -g -DNDEBUG")
  set(CMAKE_${_lang}_FLAGS_MINSIZEREL_INIT "-Os -g -DNDEBUG")
endforeach()

# The link gets the compile flags too, picolibc's among them; its start-up
# file is left out (the reset entry is the project's own, in
# platform/stm32f103), the project's linker script used, unused sections dropped.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles -Wl,--gc-sections")
# Executables are linked by the C driver: the firmware takes nothing from the
# C++ library (no exceptions, no RTTI, no heap), and the C++ driver would add
# the toolchain's C++ library, which is built for another C library.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_C_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

# Find headers and libraries of the target only, programs of the host only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
