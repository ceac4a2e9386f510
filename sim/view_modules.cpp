#include "sim/view_modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace sim {

namespace {

// The module's entry point `name`, the module loaded from the program's own
// directory (found through /proc/self/exe: also when started through a link
// or from another directory). A loaded module stays: the view it makes runs
// its code until the process ends.
void* module_entry(const std::string& view, const char* file, const char* name) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw ViewMissing("the " + view + " cannot find the program's directory: " + error.message());
  const std::string path = (program.parent_path() / file).string();
  // Every symbol at once: a module that needs what the program lacks fails
  // here, not in the middle of a run.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    throw ViewMissing("the " + view + " needs its module " + file + " beside the program, which cannot be loaded: " +
                      (why != nullptr ? why : path));
  }
  void* entry = ::dlsym(module, name);
  if (entry == nullptr) {
    ::dlclose(module);
    throw ViewMissing("the " + view + "'s module " + path + " has no " + name + ": it is not this program's");
  }
  return entry;
}

template <typename Function>
Function* entry_of(const std::string& view, const char* file, const char* name) {
  return reinterpret_cast<Function*>(module_entry(view, file, name));
}

}  // namespace

std::unique_ptr<EventSink> load_terminal_view(LiveControl& control, std::vector<std::string> notes,
                                              std::function<bool()> stop_requested) {
  MakeTerminalView* make = entry_of<MakeTerminalView>("terminal view", "dosing-sim-tui.so", kMakeTerminalView);
  return std::unique_ptr<EventSink>(make(control, std::move(notes), std::move(stop_requested)));
}

std::unique_ptr<BrowserView> load_browser_view(const Simulation& sim, const Summary& summary, LiveControl& control,
                                               const RunInfo& info, int port) {
  MakeBrowserView* make = entry_of<MakeBrowserView>("browser view", "dosing-sim-web.so", kMakeBrowserView);
  return std::unique_ptr<BrowserView>(make(sim, summary, control, info, port));
}

}  // namespace sim
