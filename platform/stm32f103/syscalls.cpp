// System-call stubs for the nano C library on the bare chip: no files, no
// console through the C library, no semihosting. The firmware uses only the
// library's formatted printing into a buffer, which needs none of these; the
// library may still refer to them, so each exists and fails cleanly.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "startup.h"

extern "C" {

// Hands out the reserved heap of the linker script, and nothing beyond it.
// Nothing in the firmware allocates; a library path that did would get at most
// the reserved bytes and then a null result from malloc.
void* _sbrk(std::ptrdiff_t increment) {
  static std::uint8_t* heap_top = &__heap_start;
  const std::ptrdiff_t room = &__heap_end - heap_top;
  const std::ptrdiff_t used = heap_top - &__heap_start;
  if (increment > room || -increment > used) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  std::uint8_t* previous = heap_top;
  heap_top += increment;
  return previous;
}

int _write(int, const char*, int) {
  errno = ENOSYS;
  return -1;
}

int _read(int, char*, int) {
  errno = ENOSYS;
  return -1;
}

int _close(int) {
  errno = EBADF;
  return -1;
}

int _lseek(int, int, int) {
  errno = ESPIPE;
  return -1;
}

int _fstat(int, struct stat* status) {
  status->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int) { return 1; }

int _getpid() { return 1; }

int _kill(int, int) {
  errno = EINVAL;
  return -1;
}

[[noreturn]] void _exit(int) {
  for (;;) {
  }
}

}  // extern "C"
