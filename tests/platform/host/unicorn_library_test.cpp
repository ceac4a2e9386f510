// The emulated core's instruction set emulator, loaded at run time: every
// function the core calls is found, and a library that is missing or is not
// Unicorn 2 stops with a message that says what to install.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/emulated_core.h"
#include "platform/host/unicorn_library.h"

namespace {

// Two calls of get() must answer the same object, so the addresses are compared and not the
// contents.
TEST(UnicornLibrary, loads_once_with_every_function_the_emulated_core_calls) {
  const simchip::UnicornLibrary& library = simchip::UnicornLibrary::get();
  EXPECT_EQ(&library, &simchip::UnicornLibrary::get());
  // The pointers have different function types, so each is cast to const void* to fit one list.
  // The list is kept by hand: a function added to the library type is checked only once it is
  // added here too.
  for (const void* function :
       {reinterpret_cast<const void*>(library.open), reinterpret_cast<const void*>(library.close),
        reinterpret_cast<const void*>(library.ctl), reinterpret_cast<const void*>(library.strerror),
        reinterpret_cast<const void*>(library.mem_map), reinterpret_cast<const void*>(library.mmio_map),
        reinterpret_cast<const void*>(library.mem_read), reinterpret_cast<const void*>(library.mem_write),
        reinterpret_cast<const void*>(library.mem_map_ptr), reinterpret_cast<const void*>(library.reg_read),
        reinterpret_cast<const void*>(library.reg_write), reinterpret_cast<const void*>(library.reg_read_batch),
        reinterpret_cast<const void*>(library.reg_write_batch),
        reinterpret_cast<const void*>(library.hook_add), reinterpret_cast<const void*>(library.hook_del),
        reinterpret_cast<const void*>(library.emu_start),
        reinterpret_cast<const void*>(library.emu_stop)}) {
    EXPECT_NE(function, nullptr);
  }
  uc_engine* uc = nullptr;
  // An assertion and not an expectation, because the calls below need the engine that open stores
  // in uc.
  ASSERT_EQ(library.open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), UC_ERR_OK);
  // The 1 in UC_CTL_WRITE is the number of arguments that follow the control word, here just the
  // CPU model.
  EXPECT_EQ(library.ctl(uc, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_M3), UC_ERR_OK);
  EXPECT_EQ(library.close(uc), UC_ERR_OK);
  EXPECT_NE(std::string(library.strerror(UC_ERR_INSN_INVALID)).find("UC_ERR_INSN_INVALID"), std::string::npos);
}

struct MissingCase {
  const char* name;
  const char* file;
  // Each part is searched for on its own, so their order and the text between them are free.
  std::vector<const char*> message;  // parts the message has
};

class UnicornLibraryMissing : public ::testing::TestWithParam<MissingCase> {};

// FAIL() returns from the test when the load succeeds. An exception of another type is not caught
// here and fails the test as well.
TEST_P(UnicornLibraryMissing, stops_naming_the_library_and_the_debian_package) {
  try {
    simchip::UnicornLibrary::load(GetParam().file);
    FAIL() << "loaded " << GetParam().file;
  } catch (const simchip::EmulatorMissing& e) {
    const std::string message = e.what();
    for (const char* part : GetParam().message) EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_NE(message.find("Unicorn 2"), std::string::npos) << message;
    EXPECT_NE(message.find("Debian package libunicorn2"), std::string::npos) << message;
  }
}

// The two cases stop at different stages: the first file cannot be opened at all, while the second
// opens and then fails at the lookup of uc_open. The lambda turns each name into the test's
// suffix, so names keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicornLibraryMissing,
    ::testing::Values(MissingCase{"not_installed", "libunicorn-not-installed.so.2",
                                  {"cannot be loaded", "libunicorn-not-installed.so.2: cannot open shared object file"}},
                      // A library that is there but is not Unicorn: the first function it lacks.
                      MissingCase{"another_library", "libm.so.6", {"libm.so.6 has no function uc_open"}}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

}  // namespace
