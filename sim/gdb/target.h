// What the gdb protocol reaches of the core it debugs: registers by gdb's
// numbers, memory, breakpoints and watchpoints. The emulated core with the
// simulated chip is the real one (core_target.h); tests use a fake.
#pragma once

#include <cstdint>
#include <span>

namespace gdb {

// Register numbers as the target description gives them to gdb, and as the
// core counts them: r0..r12, sp, lr, pc, xpsr, then the system registers.
inline constexpr unsigned kRegisterCount = 23;
inline constexpr unsigned kPc = 15;
inline constexpr unsigned kSp = 13;

enum class Watch : std::uint8_t { kWrite, kRead, kAccess };

class Target {
 public:
  virtual ~Target() = default;
  virtual std::uint32_t read_register(unsigned n) const = 0;
  virtual void write_register(unsigned n, std::uint32_t value) = 0;
  // False when a byte of the range lies where nothing can be read (or written).
  virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const = 0;
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  // False when the core cannot stop there.
  virtual bool set_breakpoint(std::uint32_t address, bool on) = 0;
  virtual bool set_watch(std::uint32_t address, std::uint32_t length, Watch kind, bool on) = 0;
};

}  // namespace gdb
