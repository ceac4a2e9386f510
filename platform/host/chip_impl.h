// The simulated chip's insides (Chip::Impl): the models of the peripherals
// (peripherals.h), the bus that finds the window for an address, the
// peripheral bit-band alias, the cost of an access and the poll-skip rule.
// Seen by chip.cpp, which holds the Chip methods, and by the access
// primitives (bus_access.cpp), so that an access inlines the bus.
#pragma once

#include <cstdint>

#include "bus_map.h"
#include "chip.h"
#include "cpu_core.h"
#include "peripherals.h"
#include "models/clock_tree.h"
#include "models/exception_state.h"
#include "models/model_context.h"
#include "models/peripheral_model.h"
#include "models/scheduler.h"
#include "platform/registers.h"

namespace simchip {

// The register word and bit that a bit-band alias address names.
struct AliasedBit {
  std::uint32_t word;
  std::uint32_t bit;
};

inline AliasedBit aliased_bit(std::uint32_t alias) {
  const std::uint32_t offset = alias - PERIPH_BB_BASE;
  const std::uint32_t byte = PERIPH_BASE + offset / 32;
  return AliasedBit{byte & ~3u, (offset % 32) / 4 + (byte & 3u) * 8};
}

struct Chip::Impl {
  Impl(const ChipConfig& config, Chip& chip)
      : clock_tree(scheduler, config), core(scheduler), parts{chip, scheduler, core, clock_tree, observers, stop_on_fault} {
    for (PeripheralModel* model : peripherals.all()) {
      for (const AddressWindow& window : model->windows()) map.add(window, model);
    }
    clock_tree.on_clocks_changed([this] {
      update_access_time();
      cpu->clocks_changed(parts);
    });
    update_access_time();
  }

  // The last bus access, when it was a read: reading it again, with no
  // exception entered or left in between, is a poll.
  struct LastRead {
    std::uint32_t address = 0;
    int width = 0;  // 0: the last access was no read
    std::uint64_t context_switches = 0;  // the core's count at that read
  };

  Observers observers;
  bool stop_on_fault = false;  // a fault exception ends the run (Chip::set_stop_on_fault)
  Scheduler scheduler;
  ClockTree clock_tree;
  ExceptionState core;
  // A system reset (AIRCR's SYSRESETREQ, the watchdog): system_reset().
  const std::function<void(ResetCause)> request_system_reset = [this](ResetCause cause) { system_reset(cause); };
  const ModelContext context{scheduler, core, clock_tree, observers, request_system_reset};
  const Peripherals peripherals{context};
  // What a core drives.
  const ChipParts parts;

  // The bus: which model decodes which addresses (the windows do not overlap).
  BusMap map;

  std::uint64_t accesses = 0;
  std::uint64_t resets = 0;  // system resets since power-on
  LastRead last_read;

  // The core that drives the chip: the one that runs host code (run_code,
  // advance_to; cpu_core.h), or the one run() was given.
  const std::unique_ptr<CpuCore> host_core = make_host_code_core();
  CpuCore* cpu = host_core.get();
  // One bus access of the driving core at the core clock now; 0 while HCLK
  // cannot be timed (access_time() then throws).
  Ticks access_ticks = 0;

  void drive_with(CpuCore* driver) {
    cpu = driver;
    update_access_time();
  }

  void update_access_time() { access_ticks = cpu->access_cycles() * clock_tree.core_cycle_or_zero(); }

  // Power-on: every model at its reset values.
  void reset() { peripherals.reset_all(); }

  // A system reset: the core starts again from its vector table (a core that
  // cannot throws, with nothing changed), every model goes back to its reset
  // values, RAM, the reset flags and the world outside the chip stay.
  void system_reset(ResetCause cause) {
    const std::uint32_t pc = cpu->system_reset(parts);
    ++resets;
    peripherals.reset_all();
    clock_tree.flag_reset(cause);
    last_read = LastRead{};
    for (ChipObserver* observer : observers) observer->on_reset(cause, pc, scheduler.now());
  }

  // The time of one access; throws (core_cycle()) while HCLK cannot be timed.
  Ticks access_time() const {
    if (!clock_tree.core_clock_timed()) [[unlikely]] clock_tree.core_cycle();
    return access_ticks;
  }

  // ---- time ----------------------------------------------------------------
  // Runs every event that is due, then takes pending interrupts.
  void service() {
    scheduler.run_due();
    take_exceptions();
  }

  // One bus access worth of core time, as the core counts it.
  void step() {
    pass_access();
    service();
  }

  // step() right after service(): the exception decision is fresh then, so
  // only an event that falls due in the access's time can change it.
  void step_after_service() {
    pass_access();
    if (scheduler.run_due()) [[unlikely]] take_exceptions();
  }

  void pass_access() {
    scheduler.pass(access_time());
    scheduler.check_deadline();
    ++accesses;
  }

  // Most accesses need nothing but their time: no event due and no exception
  // waiting by the end of the access. step() then comes to just this.
  bool quiet_access() const {
    return clock_tree.core_clock_timed() && scheduler.quiet_until(scheduler.now() + access_ticks) &&
           core.known_quiet();
  }

  // The time of an access that is no poll: what step() does, in a few
  // instructions when the access is quiet.
  [[gnu::always_inline]] void step_any() {
    if (quiet_access()) [[likely]] {
      scheduler.pass(access_ticks);
      ++accesses;
    } else {
      step_out_of_line();
    }
  }
  [[gnu::noinline]] void step_out_of_line() { step(); }

  // The time of a poll of a register that events of `changed_by` can change.
  [[gnu::noinline]] void step_poll(EventSource changed_by) {
    poll_idle(changed_by);
    step_after_service();
  }

  void take_exceptions() {
    if (core.next_exception()) [[unlikely]] cpu->exceptions_changed(parts);
  }

  // The firmware polls a register whose value a scheduled event will change:
  // nothing the firmware can see happens before the next event, so jump to it.
  // A register that no event can change is polled at the core's own pace (a
  // bounded wait for a crystal that never starts takes its full count).
  void poll_idle(EventSource changed_by) {
    if (scheduler.has_pending(changed_by)) scheduler.skip_to_queued_event();
    service();
  }

  // The firmware waits on memory (cpu_relax): only an event can end the wait.
  void relax() {
    if (scheduler.empty()) {
      if (scheduler.deadline() == kNever) {
        throw BusFault("the firmware waits with nothing scheduled that could end the wait");
      }
      scheduler.run_out();
    }
    scheduler.skip_to_queued_event();
    service();
  }

  void advance_to(Ticks at) {
    while (scheduler.has_event_by(at)) {
      scheduler.move_to(scheduler.next_event_at());
      service();
    }
    scheduler.move_to(at);
    service();
  }

  bool is_poll(std::uint32_t address, int width) const {
    return last_read.address == address && last_read.width == width &&
           last_read.context_switches == core.context_switches();
  }

  // ---- the bus: one read path, one write path ---------------------------------
  // A read of 1, 2 or 4 bytes (the emulated core may ask for another width,
  // which faults): the window's time, a poll skipping ahead, then the window's
  // quick read or its model.
  [[gnu::always_inline]] std::uint32_t read(std::uint32_t address, int width) {
    const BusMap::Window* window = map.find(address);
    if (window == nullptr) [[unlikely]] return read_outside_windows(address, width);
    if (is_poll(address, width)) {
      step_poll(window->changed_by);
    } else {
      step_any();
    }
    // Kept before the model reads: nothing the read does looks at it, and the
    // read is then the access's last step.
    last_read = LastRead{address, width, core.context_switches()};
    check_width(*window, address, width, "read");
    if (window->alias) return (window->quick.read(window->quick.model) >> ((address - window->first) / 4)) & 1u;
    if (address == window->quick.address && window->quick.read != nullptr) return window->quick.read(window->quick.model);
    return window->model->read(address, width, Access::kBus);
  }

  [[gnu::always_inline]] void write(std::uint32_t address, std::uint32_t value, int width) {
    step_any();
    last_read = LastRead{};
    const BusMap::Window* window = map.find(address);
    if (window == nullptr || window->alias) [[unlikely]] return write_outside_windows(address, value, width);
    check_width(*window, address, width, "write");
    window->model->write(address, value, width);
  }

  static void check_width(const BusMap::Window& window, std::uint32_t address, int width, const char* op) {
    simchip::check_width(address, width, window.widths, op);
  }

  // A read that no window holds: the bit-band alias of a register read
  // through no quick path, or an address no model claims. Polling it never
  // skips ahead.
  [[gnu::noinline]] std::uint32_t read_outside_windows(std::uint32_t address, int width) {
    if (is_poll(address, width)) poll_idle(EventSource::kNone);
    step();
    last_read = LastRead{address, width, core.context_switches()};
    if (in_bit_band_alias(address)) return read_alias(address, width, Access::kBus);
    unclaimed("read", address, width);
  }

  // A write through the bit-band alias is a read-modify-write of the whole
  // register word; a GPIO port's IDR bits are not written back into ODR.
  [[gnu::noinline]] void write_outside_windows(std::uint32_t address, std::uint32_t value, int width) {
    if (!in_bit_band_alias(address)) unclaimed("write", address, width);
    simchip::check_width(address, width, 4, "write");
    const AliasedBit target = aliased_bit(address);
    const BusMap::Window* window = map.find(target.word);
    if (window == nullptr) unmapped("read", target.word, 4);
    check_width(*window, target.word, 4, "write");
    std::uint32_t current = window->model->bit_write_base(target.word);
    current = (value & 1u) ? (current | (1u << target.bit)) : (current & ~(1u << target.bit));
    window->model->write(target.word, current, 4);
  }

  // A register outside the alias (what the alias names is never in it).
  std::uint32_t read_register(std::uint32_t address, int width, Access access) {
    const BusMap::Window* window = map.find(address);
    if (window == nullptr) [[unlikely]] unclaimed("read", address, width);
    check_width(*window, address, width, "read");
    return window->model->read(address, width, access);
  }

  std::uint32_t read_alias(std::uint32_t address, int width, Access access) {
    simchip::check_width(address, width, 4, "read");
    const AliasedBit target = aliased_bit(address);
    return (read_register(target.word, 4, access) >> target.bit) & 1u;
  }

  [[noreturn]] static void unclaimed(const char* op, std::uint32_t address, int width) {
    simchip::check_width(address, width, 4, op);
    unmapped(op, address, width);
  }

  std::uint32_t peek(std::uint32_t address) {
    if (in_bit_band_alias(address)) return read_alias(address, 4, Access::kPeek);
    return read_register(address, 4, Access::kPeek);
  }
};

}  // namespace simchip
