// What the simulator reports while a run goes on, and the interface of the
// things that consume it (trace writers, views, the summary).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chip_names.h"
#include "sim/wiring.h"

namespace sim {

class Simulation;

// A complete display command seen on the display port's transmit line:
// `start` is the start bit of its first byte, `end` the end of the stop bit
// of its last 0xFF; `text` is without the terminator.
struct CommandEvent {
  Ticks start;
  Ticks end;
  std::string text;
};

// Bytes the display puts on the controller's receive line: a frame it
// composes (source "display") or bytes a scenario injects (source "inject",
// "garbage", "noise", "overlong", "byte81").
struct FrameEvent {
  Ticks start;
  Ticks end;
  std::vector<std::uint8_t> bytes;
  std::string_view source;
};

// Text sent on the console port (USART2) or the echo port (USART1), cut at
// each line end or pause.
struct SerialTextEvent {
  Usart usart;
  Ticks start;
  Ticks end;
  std::string text;
};

// The tank's volume: at power-on, at every change of the level lines, at
// every change of an actuator and once per fill pass (each update of the
// displayed level bar while the pump runs).
struct TankEvent {
  Ticks at;
  std::int64_t microlitres;
};

// A plant line's level changed (or its level at power-on, at time 0).
struct PinEvent {
  Ticks at;
  Pin pin;
  const char* name;
  bool value;
};

// An expectation of the scenario decided: held, or failed.
struct ExpectationResult {
  int line = 0;  // in the scenario file
  Ticks at = 0;  // when it was decided
  bool held = false;
  // "FILE:LINE: expected ..., was ... at T" for a failure, "FILE:LINE: ... held at T" otherwise,
  // printable (text_util.h).
  std::string message;
  bool reached = true;  // false: the run ended before its time
};

// A scenario action carried out (expectations are reported as results).
struct ActionEvent {
  Ticks at;
  int line;              // in the scenario file
  std::string_view text;  // the action as written, without its time
};

// The display's fault state changed, or a one-shot fault was put on its line:
// `fault` is "silence", "error", "noise", "garbage", "overlong" or "byte81";
// `amount` the error code, the noise rate (bytes per second) or the count of
// bytes (0 with `on` false).
struct FaultEvent {
  Ticks at;
  std::string_view fault;
  bool on;
  std::int64_t amount;
};

// The chip reset itself (AIRCR, the watchdog): `pc` where the core was.
struct ResetEvent {
  Ticks at;
  ResetCause cause;
  std::uint32_t pc;
};

// The core took a fault exception (or locked up).
struct CoreFaultEvent {
  Ticks at;
  FaultReport fault;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_command(const CommandEvent&) {}
  virtual void on_frame(const FrameEvent&) {}
  virtual void on_serial_text(const SerialTextEvent&) {}
  virtual void on_pin(const PinEvent&) {}
  virtual void on_tank(const TankEvent&) {}
  virtual void on_expectation(const ExpectationResult&) {}
  virtual void on_action(const ActionEvent&) {}
  virtual void on_fault(const FaultEvent&) {}
  virtual void on_reset(const ResetEvent&) {}
  virtual void on_core_fault(const CoreFaultEvent&) {}
  // Every sample period of virtual time, and once at the end.
  virtual void on_sample(const Simulation&) {}
  virtual void on_finish(const Simulation&) {}
};

// A sink that also takes every byte on the serial lines (a waveform, a
// bridge to a device). The simulation hands bytes only to the sinks of this
// kind it was given, so a run without one spends nothing on them per byte.
class SerialByteSink {
 public:
  virtual ~SerialByteSink() = default;
  // Every byte on a serial line, `tx` from the chip's side.
  virtual void on_serial_byte(Usart usart, bool tx, const SerialByte& byte) = 0;
};

}  // namespace sim
