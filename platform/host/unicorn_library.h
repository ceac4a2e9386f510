// Unicorn 2, the instruction set emulator under the emulated core, loaded
// when the first emulated core is made rather than when the program starts:
// the library is large, relocating it costs every start of the program a few
// milliseconds, and only a run of the board image needs it. Its types and
// constants come from its header at compile time (Debian: libunicorn-dev);
// the few functions the core calls are looked up in libunicorn.so.2 (Debian:
// libunicorn2) when it is loaded.
#pragma once

#include <unicorn/unicorn.h>

namespace simchip {

// The library's functions that the emulated core calls, named as in its
// header without the uc_ (uc_ctl_set_cpu_model is a macro on ctl).
struct UnicornLibrary {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_ctl) ctl;
  decltype(&::uc_strerror) strerror;
  decltype(&::uc_mem_map) mem_map;
  decltype(&::uc_mem_map_ptr) mem_map_ptr;
  decltype(&::uc_mmio_map) mmio_map;
  decltype(&::uc_mem_read) mem_read;
  decltype(&::uc_mem_write) mem_write;
  decltype(&::uc_reg_read) reg_read;
  decltype(&::uc_reg_write) reg_write;
  decltype(&::uc_reg_read_batch) reg_read_batch;
  decltype(&::uc_reg_write_batch) reg_write_batch;
  decltype(&::uc_hook_add) hook_add;
  decltype(&::uc_hook_del) hook_del;
  decltype(&::uc_emu_start) emu_start;
  decltype(&::uc_emu_stop) emu_stop;

  // The shared library the program loads.
  static constexpr const char* kFile = "libunicorn.so.2";

  // kFile, loaded on the first call; every later call returns the same
  // table. Throws EmulatorMissing (emulated_core.h) when it cannot be
  // loaded; a later call tries again.
  static const UnicornLibrary& get();

  // Loads the library of this file name (searched as the dynamic linker
  // searches; tests name one that does not exist), which then stays loaded.
  // Throws EmulatorMissing naming the file, why it could not be loaded or
  // which function it lacks, and the Debian package to install.
  static UnicornLibrary load(const char* file);
};

}  // namespace simchip
