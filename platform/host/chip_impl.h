// The simulated chip's insides (Chip::Impl): the bus that finds the model for
// an address, the peripheral bit-band alias, the cost of an access and the
// poll-skip rule. Seen by chip.cpp, which holds the Chip methods, and by the
// access primitives (bus_access.cpp), so that an access inlines the bus.
#pragma once

#include <array>
#include <initializer_list>
#include <vector>

#include "bus_map.h"
#include "chip.h"
#include "cpu_core.h"
#include "native_core.h"
#include "models/clock_tree.h"
#include "models/exception_state.h"
#include "models/gpio_model.h"
#include "models/nvic_scb.h"
#include "models/register_model.h"
#include "models/scheduler.h"
#include "models/systick_model.h"
#include "models/usart_model.h"
#include "platform/registers.h"

namespace sim {

inline constexpr int kUsartCount = static_cast<int>(kUsartWiring.size());

inline bool in_bit_band_alias(std::uint32_t address) {
  return address >= PERIPH_BB_BASE && address < PERIPH_BB_BASE + PERIPH_SIZE * 32;
}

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
      : clock_tree(scheduler, config,
                   ClockTree::Listeners{
                       [this](ApbBus bus, std::uint32_t bits) {
                         for (UsartModel& u : usart) u.reset_on(bus, bits);
                       },
                       [this] { systick.retime(); },
                   }),
        core(scheduler),
        gpio{GpioModel{Port::A, GPIOA_BASE, RCC_APB2ENR_IOPAEN, clock_tree, scheduler, observers},
             GpioModel{Port::B, GPIOB_BASE, RCC_APB2ENR_IOPBEN, clock_tree, scheduler, observers},
             GpioModel{Port::C, GPIOC_BASE, RCC_APB2ENR_IOPCEN, clock_tree, scheduler, observers}},
        usart{UsartModel{kUsartWiring[0], scheduler, clock_tree, observers},
              UsartModel{kUsartWiring[1], scheduler, clock_tree, observers},
              UsartModel{kUsartWiring[2], scheduler, clock_tree, observers}},
        systick(scheduler, clock_tree, core),
        nvic(core),
        scb(core),
        parts{chip, scheduler, core, clock_tree} {
    for (RegisterModel* model : std::initializer_list<RegisterModel*>{
             &clock_tree, &gpio[0], &gpio[1], &gpio[2], &usart[0], &usart[1], &usart[2], &systick,
             &nvic, &scb}) {
      for (const AddressWindow& window : model->windows()) map.add(window, model);
    }
    for (UsartModel& u : usart) {
      u.connect(core);
      for (const AddressWindow& window : u.windows()) usart_by_source[static_cast<std::size_t>(window.changed_by)] = &u;
    }
    clock_tree.set_access_cycles(native.access_cycles());
  }

  // The last bus access, when it was a read: reading it again, with no
  // exception entered or left in between, is a poll.
  struct LastRead {
    std::uint32_t address = 0;
    int width = 0;  // 0: the last access was no read
    std::uint64_t context_switches = 0;  // the core's count at that read
  };

  Observers observers;
  Scheduler scheduler;
  ClockTree clock_tree;
  ExceptionState core;
  std::array<GpioModel, 3> gpio;  // A, B, C in the order of their addresses
  std::array<UsartModel, kUsartCount> usart;
  SysTickModel systick;
  NvicModel nvic;
  ScbModel scb;
  // What a core drives.
  const ChipParts parts;

  // The bus: which model decodes which addresses (the windows do not overlap).
  BusMap map;
  // By event source: the USART whose window that source's events change
  // (only a USART's own window names its source), else null.
  std::array<UsartModel*, kEventSourceCount> usart_by_source{};

  std::uint64_t accesses = 0;
  LastRead last_read;

  // The core that drives the chip: the native one for host code (run_code,
  // advance_to) and native runs, or the one run() was given.
  NativeCore native;
  CpuCore* cpu = &native;

  // The clock tree keeps what the driving core charges for an access.
  void drive_with(CpuCore* core) {
    cpu = core;
    clock_tree.set_access_cycles(core->access_cycles());
  }

  // The time of one access; throws (core_cycle()) while HCLK cannot be timed.
  Ticks access_time() const {
    if (!clock_tree.core_clock_timed()) [[unlikely]] clock_tree.core_cycle();
    return clock_tree.access_ticks();
  }

  UsartModel& usart_of(int number) {
    if (number < 1 || number > kUsartCount) throw BusFault("no USART" + std::to_string(number));
    return usart[number - 1];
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

  // ---- bus decode --------------------------------------------------------------
  RegisterModel* model_at(std::uint32_t address) { return map.find(address); }

  // A register outside the alias (what the alias names is never in it), of
  // `model` (model_at(address)).
  static std::uint32_t read_word(RegisterModel* model, std::uint32_t address, int width, Access access) {
    if (model == nullptr) [[unlikely]] unclaimed("read", address, width);
    return model->read(address, width, access);
  }

  void write_word(std::uint32_t address, std::uint32_t value, int width) {
    RegisterModel* model = model_at(address);
    if (model == nullptr) [[unlikely]] unclaimed("write", address, width);
    model->write(address, value, width);
  }

  [[noreturn]] static void unclaimed(const char* op, std::uint32_t address, int width) {
    check_width(address, width, 4, op);
    unmapped(op, address, width);
  }

  std::uint32_t read_register(std::uint32_t address, int width, Access access) {
    if (in_bit_band_alias(address)) [[unlikely]] return read_alias(address, width, access);
    return read_word(model_at(address), address, width, access);
  }

  void write_register(std::uint32_t address, std::uint32_t value, int width) {
    if (in_bit_band_alias(address)) [[unlikely]] return write_alias(address, value, width);
    write_word(address, value, width);
  }

  // Inline where it is called: a pin read through the alias (read_any) then
  // makes no call of its own.
  [[gnu::always_inline]] std::uint32_t read_alias(std::uint32_t address, int width, Access access) {
    check_width(address, width, 4, "read");
    const AliasedBit target = aliased_bit(address);
    // The firmware reads its input pins this way; they lie on three ports,
    // which the bus's last window cannot all hold, so a port's IDR is found
    // by its address alone.
    if (const GpioModel* port = gpio_with_idr_at(target.word)) return (port->read_idr(access) >> target.bit) & 1u;
    return (read_word(model_at(target.word), target.word, 4, access) >> target.bit) & 1u;
  }

  // The GPIO port whose IDR is at `word`, or null.
  const GpioModel* gpio_with_idr_at(std::uint32_t word) const {
    constexpr std::uint32_t kStride = GPIOB_BASE - GPIOA_BASE;
    static_assert(GPIOC_BASE - GPIOB_BASE == kStride, "the ports lie evenly apart");
    const std::uint32_t offset = word - GPIO_IDR(GPIOA_BASE);
    const std::uint32_t index = offset / kStride;
    if (offset % kStride != 0 || index >= gpio.size()) return nullptr;
    return &gpio[index];
  }

  void write_alias(std::uint32_t address, std::uint32_t value, int width) {
    check_width(address, width, 4, "write");
    const AliasedBit target = aliased_bit(address);
    // The alias write is a read-modify-write of the whole register word; a
    // GPIO port's IDR bits are not written back into ODR.
    std::uint32_t current = bit_write_base(target.word);
    current = (value & 1u) ? (current | (1u << target.bit)) : (current & ~(1u << target.bit));
    write_word(target.word, current, 4);
  }

  std::uint32_t bit_write_base(std::uint32_t word) {
    if (RegisterModel* model = model_at(word)) return model->bit_write_base(word);
    unmapped("read", word, 4);
  }

  // ---- the access primitives ----------------------------------------------------
  // Most accesses need nothing but their time: a register of the window used
  // last, no poll, no event due and no exception waiting by the end of the
  // access. Those go straight to the model; the rest take the whole path
  // (read_any, read_again, write_any), which does the same for them.
  bool quiet_access() const {
    return clock_tree.core_clock_timed() &&
           scheduler.quiet_until(scheduler.now() + clock_tree.access_ticks()) && core.known_quiet();
  }

  RegisterModel* quick_model(std::uint32_t address) const {
    RegisterModel* model = map.find_last(address);
    return quiet_access() ? model : nullptr;
  }

  void quick_step() {
    scheduler.pass(clock_tree.access_ticks());
    ++accesses;
  }

  // A read of 1, 2 or 4 bytes, the width fixed where the access primitive
  // calls it: a poll then keeps one value less across its events.
  template <int width>
  std::uint32_t read(std::uint32_t address) {
    if (is_poll(address, width)) return read_again<width>(address);
    const bool quiet = quiet_access();
    RegisterModel* model = map.find_last(address);
    if (model == nullptr || !quiet) [[unlikely]] return read_any(address, width, quiet);
    quick_step();
    last_read = LastRead{address, width, core.context_switches()};
    return model->read(address, width, Access::kBus);
  }

  void write(std::uint32_t address, std::uint32_t value, int width) {
    RegisterModel* model = quick_model(address);
    if (model == nullptr) [[unlikely]] return write_any(address, value, width);
    quick_step();
    last_read = LastRead{};
    model->write(address, value, width);
  }

  bool is_poll(std::uint32_t address, int width) const {
    return last_read.address == address && last_read.width == width &&
           last_read.context_switches == core.context_switches();
  }

  // A read off the quick path, `quiet` as quiet_access() found. A bit-band
  // alias lies in no window, so a quiet read of one (the firmware's way to
  // read a pin) takes its time alone here.
  [[gnu::noinline]] std::uint32_t read_any(std::uint32_t address, int width, bool quiet) {
    if (!quiet || !in_bit_band_alias(address)) return read_whole(address, width, false);
    quick_step();
    last_read = LastRead{address, width, core.context_switches()};
    return read_alias(address, width, Access::kBus);
  }

  // A poll, mostly of a status flag: a register in a window (read_whole
  // takes the alias and an address nothing claims). No window lies in the
  // alias, so the lookup alone sends an alias address there.
  template <int width>
  [[gnu::noinline]] std::uint32_t read_again(std::uint32_t address) {
    const BusMap::Window* window = map.find_window(address);
    if (window == nullptr) [[unlikely]] return read_whole(address, width, true);
    RegisterModel* const model = window->model;
    const EventSource changed_by = window->changed_by;
    poll_idle(changed_by);
    step_after_service();
    last_read = LastRead{address, width, core.context_switches()};
    // Mostly a USART's status register: read as the USART's own (inline).
    if (UsartModel* port = usart_by_source[static_cast<std::size_t>(changed_by)]) {
      return port->read(address, width, Access::kBus);
    }
    return model->read(address, width, Access::kBus);
  }

  // A read of a width no register has (only the emulated core can ask for
  // one): the whole path, which ends in the fault.
  [[gnu::noinline]] std::uint32_t read_other(std::uint32_t address, int width) {
    return read_whole(address, width, is_poll(address, width));
  }

  // The whole path of a read, a poll or not.
  std::uint32_t read_whole(std::uint32_t address, int width, bool poll) {
    // An alias address lies in no model's window: polling it never skips.
    const bool alias = in_bit_band_alias(address);
    const BusMap::Window* window = alias ? nullptr : map.find_window(address);
    RegisterModel* model = window != nullptr ? window->model : nullptr;
    if (poll) poll_idle(window != nullptr ? window->changed_by : EventSource::kNone);
    step();
    // Kept before the model reads: nothing the read does looks at it, and the
    // read is then the access's last step.
    last_read = LastRead{address, width, core.context_switches()};
    return alias ? read_alias(address, width, Access::kBus) : read_word(model, address, width, Access::kBus);
  }

  [[gnu::noinline]] void write_any(std::uint32_t address, std::uint32_t value, int width) {
    step();
    last_read = LastRead{};
    write_register(address, value, width);
  }

  std::uint32_t peek(std::uint32_t address) { return read_register(address, 4, Access::kPeek); }
};

}  // namespace sim
