#include "sim/view_modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

namespace sim {

namespace {

constexpr const char* kLiveProgram = "dosing-sim-live";

struct ViewModule {
  const char* view;  // as messages name it
  const char* file;  // beside the program
};

constexpr ViewModule kTerminalModule{"terminal view", "dosing-sim-tui.so"};
constexpr ViewModule kBrowserModule{"browser view", "dosing-sim-web.so"};

// The program's own directory, found through /proc/self/exe: also when it was
// started through a link or from another directory.
std::filesystem::path program_directory(const ViewModule& module) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw ViewMissing(std::string("the ") + module.view + " cannot find the program's directory: " + error.message());
  }
  return program.parent_path();
}

// Whether the C++ runtime's code lies in the program's own file rather than
// in a shared library: its terminate as the dynamic linker finds it, which is
// nowhere when the program carries an unexported copy of its own.
bool runtime_linked_in() {
  void* terminate = ::dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
  if (terminate == nullptr) return true;
  Dl_info runtime{};
  Dl_info program{};
  return ::dladdr(terminate, &runtime) != 0 &&
         ::dladdr(reinterpret_cast<void*>(&runtime_linked_in), &program) != 0 &&
         runtime.dli_fbase == program.dli_fbase;
}

[[noreturn]] void module_missing(const ViewModule& module, const std::string& why) {
  throw ViewMissing(std::string("the ") + module.view + " needs its module " + module.file +
                    " beside the program, which cannot be loaded: " + why);
}

// The module's entry point `name`. A loaded module stays: the view it makes
// runs its code until the process ends.
void* module_entry(const ViewModule& module, const char* name) {
  // A program with its own copy of the C++ runtime would get a second one with
  // the module's libraries: such a program hands its live views on instead.
  if (runtime_linked_in()) {
    throw ViewMissing(std::string("the ") + module.view + " runs in " + kLiveProgram +
                      ": this program carries its own C++ runtime");
  }
  const std::string path = (program_directory(module) / module.file).string();
  // Every symbol at once: a module that needs what the program lacks fails
  // here, not in the middle of a run.
  void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded == nullptr) {
    const char* why = ::dlerror();
    module_missing(module, why != nullptr ? why : path);
  }
  void* entry = ::dlsym(loaded, name);
  if (entry == nullptr) {
    ::dlclose(loaded);
    throw ViewMissing(std::string("the ") + module.view + "'s module " + path + " has no " + name +
                      ": it is not this program's");
  }
  return entry;
}

template <typename Function>
Function* entry_of(const ViewModule& module, const char* name) {
  return reinterpret_cast<Function*>(module_entry(module, name));
}

}  // namespace

void run_in_live_program(const std::string& view, char** argv) {
  const ViewModule& module = view == "tui" ? kTerminalModule : kBrowserModule;
  const std::filesystem::path directory = program_directory(module);
  // The module is looked for here too, so that a missing one is named as the
  // program that would load it names it.
  const std::string module_path = (directory / module.file).string();
  if (::access(module_path.c_str(), R_OK) != 0) {
    const int error = errno;
    module_missing(module, module_path + ": " + std::strerror(error));
  }
  const std::string live = (directory / kLiveProgram).string();
  ::execv(live.c_str(), argv);
  const int error = errno;
  throw ViewMissing(std::string("the ") + module.view + " needs " + kLiveProgram +
                    " beside the program, which cannot be started: " + live + ": " + std::strerror(error));
}

std::unique_ptr<EventSink> load_terminal_view(LiveControl& control, std::vector<std::string> notes,
                                              std::function<bool()> stop_requested) {
  MakeTerminalView* make = entry_of<MakeTerminalView>(kTerminalModule, kMakeTerminalView);
  return std::unique_ptr<EventSink>(make(control, std::move(notes), std::move(stop_requested)));
}

std::unique_ptr<BrowserView> load_browser_view(const Simulation& sim, const Summary& summary, LiveControl& control,
                                               const RunInfo& info, int port) {
  MakeBrowserView* make = entry_of<MakeBrowserView>(kBrowserModule, kMakeBrowserView);
  return std::unique_ptr<BrowserView>(make(sim, summary, control, info, port));
}

}  // namespace sim
