// The simulated chip: the Chip methods on its insides (chip_impl.h: the bus,
// the bit-band alias, the cost of an access and the poll-skip rule). Its
// peripherals are made by the table of peripherals.cpp; the models live in
// models/, beside virtual time (scheduler.h) and the exception state
// (exception_state.h).
#include "chip.h"

#include <array>
#include <stdexcept>
#include <string>

#include "chip_impl.h"
#include "platform/system_clock.h"

namespace simchip {

// ---------------------------------------------------------------------------
// Makes a chip the one the access primitives reach, for a scope.
class Chip::OnBus {
 public:
  // Scopes nest: the chip found on the bus is put back on leaving, also when an exception unwinds,
  // so work on a second chip returns the bus to the first.
  explicit OnBus(Chip* chip) : saved_(current_) { current_ = chip; }
  ~OnBus() { current_ = saved_; }
  OnBus(const OnBus&) = delete;
  OnBus& operator=(const OnBus&) = delete;

 private:
  Chip* saved_;
};

Chip::Chip(ChipConfig config) : impl_(std::make_unique<Impl>(config, *this)) {
  // The first chip built is reachable outside any OnBus scope; one built while it is current does
  // not displace it.
  if (current_ == nullptr) current_ = this;
}

Chip::~Chip() {
  if (current_ == this) current_ = nullptr;
}

void Chip::clock_setup() {
  OnBus bus(this);
  SystemInit();
}

namespace {

// Sets a run's deadline for a scope; a fault that ends the run clears it too.
class Deadline {
 public:
  Deadline(Scheduler& scheduler, Ticks until) : scheduler_(scheduler) { scheduler_.set_deadline(until); }
  // Goes back to kNever, not to an earlier deadline. Impl::relax() relies on it: with kNever and
  // an empty queue it throws instead of running out the time.
  ~Deadline() { scheduler_.set_deadline(kNever); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  Scheduler& scheduler_;
};

// The GPIO port of a pin; a pin the chip does not have is a fault.
GpioModel& port_of(const Peripherals& peripherals, Pin pin) {
  if (pin.number >= kPinsPerPort) throw BusFault("no pin " + pin.name());
  return peripherals.gpio(pin.port);
}

}  // namespace

namespace {

// Puts a core in charge of the chip for a scope.
class Driving {
 public:
  // Goes through drive_with() because cores charge differently for an access: setting the pointer
  // alone would leave access_ticks at the other core's cost.
  Driving(Chip::Impl& chip, CpuCore& core) : chip_(chip), saved_(chip.cpu) { chip_.drive_with(&core); }
  ~Driving() { chip_.drive_with(saved_); }
  Driving(const Driving&) = delete;
  Driving& operator=(const Driving&) = delete;

 private:
  Chip::Impl& chip_;
  CpuCore* saved_;
};

}  // namespace

// `until` is a point in virtual time, not a duration. RunEnded is the ordinary end and is
// swallowed; a BusFault passes to the caller. Either way the guards unwind in reverse: the
// previous core drives again, the deadline goes, then the previous chip is back on the bus.
void Chip::run(CpuCore& core, Ticks until) {
  OnBus bus(this);
  Deadline deadline(impl_->scheduler, until);
  impl_->reset();
  Driving driving(*impl_, core);
  try {
    core.run(impl_->parts);
  } catch (const RunEnded&) {
  }
}

// Neither resets the models nor changes the driving core, so state left by earlier calls carries
// over into `body`.
bool Chip::run_code(const std::function<void()>& body, Ticks until) {
  OnBus bus(this);
  Deadline deadline(impl_->scheduler, until);
  try {
    body();
  } catch (const RunEnded&) {
    // The deadline threw out of `body` at some bus access or wait, so the statements after that
    // point did not run.
    return false;
  }
  return true;
}

void CpuCore::inject(const Injection& /*injection*/) {
  throw BusFault("an injected fault on the core needs the board image (--image)");
}

// Impl::system_reset() calls this before it counts the reset or touches a model, so throwing here
// leaves the chip as it was.
std::uint32_t CpuCore::system_reset(const ChipParts& /*chip*/) {
  throw BusFault("a system reset needs the board image (--image): host code cannot start again");
}

namespace {

// The core registers a fault may be injected into, in Injection::reg order.
constexpr std::array<std::string_view, 17> kRegisterNames = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                                             "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};

// The position is the number the core gets: "sp" gives 13, "xpsr" 16. The match is exact, so "r13"
// or "SP" throws.
unsigned register_index(std::string_view name) {
  for (unsigned i = 0; i < kRegisterNames.size(); ++i) {
    if (kRegisterNames[i] == name) return i;
  }
  throw std::invalid_argument("no core register " + std::string(name) + " (r0..r12, sp, lr, pc, xpsr)");
}

void check_bit(unsigned bit) {
  if (bit > 31) throw std::invalid_argument("bit " + std::to_string(bit) + " of a 32-bit word");
}

}  // namespace

void Chip::set_lsi_hz(std::uint32_t hz) {
  if (hz == 0) throw std::invalid_argument("an LSI of 0 Hz");
  impl_->clock_tree.set_lsi_hz(hz);
}

// ChipParts holds a reference to this flag, so a change in the middle of a run reaches the core
// too.
void Chip::set_stop_on_fault(bool stop) { impl_->stop_on_fault = stop; }

// Injections go to the core driving at the moment: the one given to run() while it runs, otherwise
// the host code core.
void Chip::inject_hang() { impl_->cpu->inject(Injection{Injection::Kind::kHang}); }

void Chip::inject_hang_at(std::uint32_t address) {
  impl_->cpu->inject(Injection{Injection::Kind::kHangAt, address});
}

void Chip::inject_jump(std::uint32_t address) { impl_->cpu->inject(Injection{Injection::Kind::kJump, address}); }

void Chip::inject_flip_ram(std::uint32_t address, unsigned bit) {
  check_bit(bit);
  impl_->cpu->inject(Injection{Injection::Kind::kFlipRam, address, bit});
}

void Chip::inject_flip_register(std::string_view name, unsigned bit) {
  const unsigned reg = register_index(name);
  check_bit(bit);
  // The fields are positional (address, bit, reg), so the unused address is filled with 0.
  impl_->cpu->inject(Injection{Injection::Kind::kFlipRegister, 0, bit, reg});
}

void Chip::inject_skip() { impl_->cpu->inject(Injection{Injection::Kind::kSkip}); }

// With n = 3 the core executes the instruction twice more and skips the third time.
void Chip::inject_skip_at(std::uint32_t address, unsigned n) {
  if (n == 0) throw std::invalid_argument("inject skip at: the count starts at 1 (the next time)");
  impl_->cpu->inject(Injection{Injection::Kind::kSkipAt, address, 0, 0, n});
}

void Chip::stop_tick() { impl_->peripherals.systick().stop_counting(); }

void Chip::stop_uart_transmitter(int usart) { impl_->peripherals.usart(usart).stop_transmitter(); }

void Chip::fail_crystal() {
  ClockTree& clocks = impl_->clock_tree;
  // Asked before the crystal fails, and the hang is injected first: a core that cannot hang throws
  // here, while the clock tree is still unchanged.
  if (clocks.crystal_failure_stops_system_clock()) {
    // The core stands still where it is, the same way an injected hang holds it.
    try {
      impl_->cpu->inject(Injection{Injection::Kind::kHang});
    } catch (const BusFault&) {
      throw BusFault("the crystal failing after power-on stops the core, which needs the board image (--image)");
    }
  }
  // On false the core, SysTick and the USARTs are left running.
  if (!clocks.fail_crystal()) return;
  // `core` is the exception state, not the CPU core (`cpu`): the hang stops the instructions, this
  // keeps exceptions from being taken.
  impl_->core.hold();
  impl_->peripherals.systick().stop_counting();
  for (int usart = 1; usart <= 3; ++usart) impl_->peripherals.usart(usart).stop_transmitter();
}

CpuCore& Chip::host_core() { return *impl_->host_core; }

Ticks Chip::now() const { return impl_->scheduler.now(); }

void Chip::schedule(Ticks at, std::function<void()> action) {
  impl_->scheduler.schedule(at, std::move(action));
}

void Chip::advance_to(Ticks at) {
  // Events and interrupt handlers served on the way may use the access primitives, which must
  // reach this chip.
  OnBus bus(this);
  impl_->advance_to(at);
}

// The chip keeps the bare pointer and does not own it, so the observer must outlive its use here.
// One added twice is told twice.
void Chip::add_observer(ChipObserver* observer) { impl_->observers.push_back(observer); }

void Chip::drive(Pin pin, bool level) { port_of(impl_->peripherals, pin).drive(pin.number, level); }

void Chip::release(Pin pin) { port_of(impl_->peripherals, pin).release(pin.number); }

bool Chip::level(Pin pin) const { return port_of(impl_->peripherals, pin).level(pin.number); }

void Chip::send_serial(int usart, const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
  if (baud == 0) throw BusFault("USART" + std::to_string(usart) + ": bytes sent at 0 baud");
  impl_->peripherals.usart(usart).send(bytes, baud);
}

std::size_t Chip::serial_rx_pending(int usart) const { return impl_->peripherals.usart(usart).rx_pending(); }

double Chip::serial_baud(int usart) const { return impl_->peripherals.usart(usart).baud(); }

// Takes no time, counts no access and leaves last_read alone, so a peek between two firmware reads
// does not break up a poll. A bit-band alias address gives 0 or 1.
std::uint32_t Chip::peek32(std::uint32_t address) const { return impl_->peek(address); }

Clocks Chip::clocks() const { return impl_->clock_tree.clocks(); }

bool Chip::crystal_running() const { return impl_->clock_tree.crystal_running(); }

std::uint64_t Chip::bus_accesses() const { return impl_->accesses; }

std::uint64_t Chip::interrupts_taken(std::uint32_t exception) const {
  return exception < kExceptionCount ? impl_->core.taken(exception) : 0;
}

Ticks Chip::handler_ticks() const { return impl_->core.handler_ticks(); }

// Impl::read() is always inlined, so each case gets its own copy with a constant width. Other
// widths take the general path and fail its width check.
std::uint32_t Chip::read(std::uint32_t address, int width) {
  switch (width) {
    case 1: return impl_->read(address, 1);
    case 2: return impl_->read(address, 2);
    case 4: return impl_->read(address, 4);
    default: return impl_->read(address, width);
  }
}

void Chip::write(std::uint32_t address, std::uint32_t value, int width) {
  impl_->write(address, value, width);
}

void Chip::relax() { impl_->relax(); }

bool Chip::digest(StateHash& hash) const {
  const Impl& c = *impl_;
  for (const PeripheralModel* model : c.peripherals.all()) model->digest(hash);
  c.scheduler.digest(hash);
  c.core.digest(hash);
  hash.value(c.stop_on_fault);
  hash.value(c.accesses);
  hash.value(c.resets);
  // The last read decides whether the next one is a poll that skips ahead, so chips differing only
  // here could still diverge.
  hash.value(c.last_read.address);
  hash.value(c.last_read.width);
  hash.value(c.last_read.context_switches);
  // On false the chip's own part is already in `hash`, so the caller has to look at the answer
  // before comparing hashes.
  return c.cpu->digest(hash);
}

}  // namespace simchip
