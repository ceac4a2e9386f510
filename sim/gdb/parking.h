// Copies of the whole run kept by fork(): a parked copy waits on a channel
// (a local socket pair) and takes over when woken, with the gdb connection
// passed along. The kernel copies the twin exactly and shares its pages
// until one side writes them, so a copy costs only what differs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace gdb {

// A breakpoint or watchpoint gdb has set, as a woken copy must set it again.
struct StopPoint {
  std::uint32_t address = 0;
  std::uint32_t length = 0;  // 0: a breakpoint
  std::uint8_t kind = 0;     // a watchpoint's Watch
};

// A place in the run: the instructions executed and the PC (an exception's
// entry stops at the handler with the count of the instruction before).
struct Position {
  std::uint64_t instructions = 0;
  std::uint32_t pc = 0;
  bool operator==(const Position&) const = default;
};

inline constexpr std::size_t kMaxStopPoints = 64;

// What a woken copy is told.
struct Wake {
  enum class Task : std::uint8_t {
    kArrive,  // the copy is parked at the place gdb is to see: take over there
    kRunTo,   // run forward to `target` and take over there
    kSearch,  // run forward to `target`, keeping the last breakpoint or watchpoint stop before it
    kDrop,    // not needed any more: end
  };
  Task task = Task::kDrop;
  Position target{};             // its pc may be EmulatedCore::kAnyPc
  bool history_begin = false;   // kArrive: tell gdb the history begins here
  // gdb's side, as it is now.
  bool acks = true;
  std::uint8_t break_on = 0;  // monitor break-on, a bit per line (debug_server.cpp)
  std::uint32_t stop_points = 0;
  std::array<StopPoint, kMaxStopPoints> points{};
};
static_assert(std::is_trivially_copyable_v<Wake>);

// What park() gives back.
struct Parked {
  int channel = -1;          // in the process that goes on: the copy's channel (-1 when the fork failed)
  std::optional<Wake> wake;  // in the woken copy: what it was woken for
  int gdb_fd = -1;           // ... and the gdb connection passed along (-1: none)
};

// Forks a copy that waits. In the process that goes on, returns the copy's
// channel. The copy waits until woken: with kDrop, or when every other end
// of its channel has closed, it ends; otherwise it returns the Wake, and when
// `reusable`, it forks itself again first (the woken process returns, the
// copy goes on waiting on a new channel given to it). Output buffers are
// flushed first, so that no copy writes them twice. `close_in_copy` is
// closed in the waiting copy (the gdb connection, which comes with a wake). The
// process's SIGCHLD is ignored from then on: the copies leave no zombies.
Parked park(bool reusable, int close_in_copy);

// `count` counters in memory every copy forked from here on shares (zero at
// first; never freed). Throws std::runtime_error when it cannot be mapped.
std::uint64_t* shared_counters(std::size_t count);

// Wakes the copy on `channel` (sending the gdb connection `gdb_fd` along,
// unless -1). False when it has gone.
bool wake(int channel, const Wake& wake, int gdb_fd);

}  // namespace gdb
