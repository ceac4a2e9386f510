#include "unicorn_library.h"

#include <dlfcn.h>

#include <string>

#include "emulated_core.h"

namespace simchip {

namespace {

constexpr const char* kPackages = "(Debian package libunicorn2; libunicorn-dev to build against it)";

template <typename Function>
void look_up(void* library, const char* file, const char* name, Function& function) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    ::dlclose(library);
    throw EmulatorMissing(std::string("the emulated core needs Unicorn 2, but ") + file + " has no function " + name +
                          " " + kPackages);
  }
  function = reinterpret_cast<Function>(symbol);
}

}  // namespace

UnicornLibrary UnicornLibrary::load(const char* file) {
  // Every function at once: a library that lacks one fails here, not in
  // the middle of a run.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    throw EmulatorMissing(std::string("the emulated core needs Unicorn 2, which cannot be loaded: ") +
                          (why != nullptr ? why : file) + " " + kPackages);
  }
  UnicornLibrary table{};
  look_up(library, file, "uc_open", table.open);
  look_up(library, file, "uc_close", table.close);
  look_up(library, file, "uc_ctl", table.ctl);
  look_up(library, file, "uc_strerror", table.strerror);
  look_up(library, file, "uc_mem_map", table.mem_map);
  look_up(library, file, "uc_mem_map_ptr", table.mem_map_ptr);
  look_up(library, file, "uc_mmio_map", table.mmio_map);
  look_up(library, file, "uc_mem_read", table.mem_read);
  look_up(library, file, "uc_mem_write", table.mem_write);
  look_up(library, file, "uc_reg_read", table.reg_read);
  look_up(library, file, "uc_reg_write", table.reg_write);
  look_up(library, file, "uc_reg_read_batch", table.reg_read_batch);
  look_up(library, file, "uc_reg_write_batch", table.reg_write_batch);
  look_up(library, file, "uc_hook_add", table.hook_add);
  look_up(library, file, "uc_hook_del", table.hook_del);
  look_up(library, file, "uc_emu_start", table.emu_start);
  look_up(library, file, "uc_emu_stop", table.emu_stop);
  return table;  // the library stays loaded: cores made from the table use it until the process ends
}

const UnicornLibrary& UnicornLibrary::get() {
  // An initialisation that throws is tried again by the next call.
  static const UnicornLibrary library = load(kFile);
  return library;
}

}  // namespace simchip
