// One USART of the simulated chip: SR, DR, BRR, CR1, CR2, CR3, GTPR.
//
// Every byte is timed from BRR and the clock of the USART's bus: a written
// byte leaves the shift register one frame later (start bit, data bits, stop
// bits as CR1 and CR2 set them), and observers hear of it then. A byte sent to
// the receive line is sampled in the middle of each of the receiver's own bit
// times, so a sender at another rate is read as the chip would read it. TXE,
// TC, RXNE, ORE and FE are set as the chip sets them; events have the source
// of this USART, so polling its flags skips ahead to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/host/chip_types.h"
#include "clock_tree.h"
#include "exception_state.h"
#include "platform/registers.h"
#include "model_context.h"
#include "peripheral_model.h"
#include "scheduler.h"

namespace simchip {

// Where a USART sits: its number, registers, bus, clock enable and reset
// bits, and its interrupt.
struct UsartWiring {
  int number;  // 1..3
  std::uint32_t base;
  ApbBus bus;
  std::uint32_t enable_bit;
  std::uint32_t reset_bit;
  std::uint32_t irq;
};

inline constexpr UsartWiring kUsart1{1, USART1_BASE, ApbBus::kApb2, RCC_APB2ENR_USART1EN, RCC_APB2RSTR_USART1RST, USART1_IRQ};
inline constexpr UsartWiring kUsart2{2, USART2_BASE, ApbBus::kApb1, RCC_APB1ENR_USART2EN, RCC_APB1RSTR_USART2RST, USART2_IRQ};
inline constexpr UsartWiring kUsart3{3, USART3_BASE, ApbBus::kApb1, RCC_APB1ENR_USART3EN, RCC_APB1RSTR_USART3RST, USART3_IRQ};

class UsartModel final : public PeripheralModel {
 public:
  // Its interrupt request line connected to the core's IRQ of the USART,
  // its reset to the RCC's reset bit.
  UsartModel(const ModelContext& context, const UsartWiring& wiring);

  // SR is read on the quick path (the firmware polls TXE).
  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  // A write of DR (a byte to send, most writes) is taken first, in a few
  // instructions; every other write, and a fault, goes the general way.
  void write(std::uint32_t address, std::uint32_t value, int width) override {
    if (address == USART_DR(wiring_.base) && clocks_.clock_enabled(wiring_.bus, wiring_.enable_bit)) [[likely]] {
      write_dr(static_cast<std::uint16_t>(value));
      update_request();
      return;
    }
    write_any(address, value, width);
  }
  // SR as it stands (no read side effect); DR cannot be written through the
  // alias (BusFault).
  std::uint32_t bit_write_base(std::uint32_t word) override;

  // An injected fault: from now until a reset no byte written to DR goes
  // out, so TXE (and TC) never set again; a byte being shifted out finishes.
  void stop_transmitter() { transmitter_stopped_ = true; }

  // The interrupt request: an enabled flag is set while the USART is on.
  bool asserted() const { return line_.asserted(); }
  std::uint32_t irq() const { return wiring_.irq; }

  // Every register to its reset value (the RCC's reset of the USART does
  // this too); a byte being shifted out is dropped. What is queued on the
  // receive line goes on arriving.
  void reset() override;
  void digest(StateHash& hash) const override;

  // Queues bytes on the receive line at `baud`, after what is queued there.
  void send(const std::vector<std::uint8_t>& bytes, std::uint32_t baud);
  std::size_t rx_pending() const { return rx_pending_; }
  // The baud rate BRR gives at the bus clock now, 0 when off.
  double baud() const;

 private:
  // SR as a bus read of it gives it.
  std::uint32_t read_sr() {
    require_clock(USART_SR(wiring_.base), Access::kBus);
    sr_read_ = true;
    return sr_;
  }
  void write_any(std::uint32_t address, std::uint32_t value, int width);
  void set_control(std::uint16_t cr1, std::uint16_t cr2);
  // The bit and frame times kept in bit_ticks_ and frame_ticks_ for BRR, CR1,
  // CR2 and the clocks as they stand (throws as bit_time() does).
  [[gnu::noinline]] void work_out_timing();
  Ticks bit_time() const {
    if (brr_ == 0) [[unlikely]] no_baud_rate();
    return brr_ * clocks_.bus_cycle(wiring_.bus);
  }
  [[noreturn]] void no_baud_rate() const;
  void require_clock(std::uint32_t address, Access access) const {
    if (access == Access::kBus && !clocks_.clock_enabled(wiring_.bus, wiring_.enable_bit)) clock_off(address);
  }
  [[noreturn]] void clock_off(std::uint32_t address) const;
  void write_dr(std::uint16_t value) {
    if (!((cr1_ & USART_CR1_UE) && (cr1_ & USART_CR1_TE))) [[unlikely]] transmitter_off();
    tdr_ = value;
    sr_ &= static_cast<std::uint16_t>(~(USART_SR_TXE | USART_SR_TC));
    if (!shifting_) start_idle_shift();
  }
  [[noreturn]] void transmitter_off() const;
  void start_shift();
  [[gnu::noinline]] void start_idle_shift();
  // The byte in the shift register has left (the event of `generation`).
  void shifted_out(std::uint64_t generation);
  // The first byte queued on the receive line has arrived.
  void receive(std::uint64_t);
  // Sets the request line from the flags and enables as they stand now.
  void update_request() { line_.set((sr_ & request_flags_) != 0); }

  UsartWiring wiring_;
  Scheduler& scheduler_;
  EventSource source_;
  const ClockTree& clocks_;
  const Observers& observers_;

  std::uint16_t sr_ = USART_SR_RESET, rdr_ = 0, tdr_ = 0, brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0,
                gtpr_ = 0;
  // Worked out from CR1 and CR2 when they are written (set_control).
  std::uint16_t request_flags_ = 0;  // the SR flags that raise the interrupt request
  Ticks frame_half_bits_ = 20;       // one frame's length in half bits
  // Worked out at the first byte after a change of BRR, CR1, CR2 or the
  // clocks: they hold while timing_for_ is the clock tree's count of changes
  // (kNoTiming after a write of BRR, CR1 or CR2).
  static constexpr std::uint64_t kNoTiming = ~std::uint64_t{0};
  std::uint64_t timing_for_ = kNoTiming;
  Ticks bit_ticks_ = 0, frame_ticks_ = 0;
  bool sr_read_ = false;  // SR read since the last DR read: a DR read then clears ORE
  bool shifting_ = false;
  bool transmitter_stopped_ = false;  // stop_transmitter(): no byte leaves DR
  SerialByte shifting_byte_{};  // the byte in the shift register while shifting_
  std::uint64_t generation_ = 0;  // bumped by a reset: stale events do nothing
  Ticks rx_line_free_ = 0;
  std::size_t rx_pending_ = 0;
  std::deque<SerialByte> rx_line_;  // bytes on the receive line, in order of arrival
  InterruptLine line_;
};

}  // namespace simchip
