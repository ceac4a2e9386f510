// The small types the simulated chip, its models and the host code around it
// share: virtual time (Ticks), pins, serial bytes, the clocks, the chip's
// configuration, what an observer of its lines is told, and the fault that
// stops a run. Models include this, not the whole chip (chip.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace simchip {

// Virtual time counts units of one 72 MHz cycle.
using Ticks = std::uint64_t;
inline constexpr Ticks kTicksPerSecond = 72'000'000;
inline constexpr Ticks kTicksPerUs = kTicksPerSecond / 1'000'000;
inline constexpr Ticks kNever = ~Ticks{0};

constexpr Ticks from_us(std::uint64_t us) { return us * kTicksPerUs; }
constexpr Ticks from_ms(std::uint64_t ms) { return ms * 1000 * kTicksPerUs; }
constexpr std::uint64_t to_us(Ticks t) { return t / kTicksPerUs; }
constexpr std::uint64_t to_ns(Ticks t) { return t * 1000 / kTicksPerUs; }

// An access no model claims, a width a model does not take, or a clock set-up
// the simulation cannot time. The message names the address.
struct BusFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Port : std::uint8_t { A, B, C };

struct Pin {
  Port port;
  std::uint8_t number;  // 0..15
  std::string name() const;  // "PB6"
  friend bool operator==(const Pin&, const Pin&) = default;
};

// One byte on a serial line: first edge of the start bit to the end of the
// stop bit, each bit lasting bit_time.
struct SerialByte {
  std::uint8_t value;
  Ticks start;
  Ticks end;
  Ticks bit_time;
};

// The clocks as the RCC model is set, in Hz.
struct Clocks {
  std::uint32_t sysclk;
  std::uint32_t hclk;
  std::uint32_t pclk1;
  std::uint32_t pclk2;
};

struct ChipConfig {
  bool crystal_present = true;
  std::uint32_t lsi_hz = 40'000;         // the internal low-speed oscillator (30 to 60 kHz on a chip)
  Ticks crystal_startup = from_us(500);  // until the crystal reports ready
  Ticks pll_lock = from_us(100);         // until the PLL reports locked
  Ticks lsi_startup = from_us(85);       // until the internal low-speed oscillator reports ready
};

// What caused a reset, as RCC_CSR flags it (a power-on sets PORRSTF and
// PINRSTF).
enum class ResetCause : std::uint8_t { kPowerOn, kPin, kSoftware, kWatchdog, kWindowWatchdog, kLowPower };

// "power-on", "pin", "software", "watchdog", "window watchdog", "low power".
const char* reset_cause_name(ResetCause cause);

// A fault exception the core took (or, locked up, could not take).
struct FaultReport {
  std::string exception;    // "HardFault", "MemManage", "BusFault", "UsageFault"
  std::uint32_t pc = 0;     // of the instruction that faulted
  std::uint32_t cfsr = 0;   // SCB_CFSR after the fault
  std::uint32_t hfsr = 0;   // SCB_HFSR after the fault
  bool locked_up = false;   // a fault the core could not take: it stopped fetching
};

// Told about what the chip does on its lines. All callbacks run at the virtual
// time they report; they may schedule events and feed serial bytes.
class ChipObserver {
 public:
  virtual ~ChipObserver() = default;
  // A byte has left USART n (1..3) on its transmit line (called at byte.end).
  virtual void on_serial_tx(int /*usart*/, const SerialByte& /*byte*/) {}
  // A byte has arrived on the receive line of USART n (called at byte.end,
  // whether or not the receiver took it).
  virtual void on_serial_rx(int /*usart*/, const SerialByte& /*byte*/) {}
  // A general-purpose output changed its level.
  virtual void on_output(Pin /*pin*/, bool /*level*/, Ticks /*at*/) {}
  // A system reset (software request, watchdog): `pc` is where the core was.
  virtual void on_reset(ResetCause /*cause*/, std::uint32_t /*pc*/, Ticks /*at*/) {}
  // The core took a fault exception, or locked up.
  virtual void on_fault(const FaultReport& /*fault*/, Ticks /*at*/) {}
};

}  // namespace simchip
