// The board's wiring as the twin sees it: which pin carries which plant line
// (its role and direction), and which USART serves which serial port. The
// plant, the trace, the VCD, the views, the scenario reader and the tests all
// read this one table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/chip_names.h"
#include "sim/plant.h"

namespace sim {

// The controller's serial ports, by the USART that serves them.
enum class Usart : std::uint8_t { echo = 1, console = 2, display = 3 };
inline constexpr int number(Usart u) { return static_cast<int>(u); }

struct SerialPort {
  Usart usart;
  const char* name;  // "display"
  Pin tx;            // the chip's transmit pin
  Pin rx;            // the chip's receive pin
  std::uint32_t baud;  // the rate the firmware runs it at, 8N1
};
inline constexpr SerialPort kSerialPorts[3] = {
    {Usart::echo, "echo", {Port::A, 9}, {Port::A, 10}, 115200},
    {Usart::console, "console", {Port::A, 2}, {Port::A, 3}, 4800},
    {Usart::display, "display", {Port::B, 10}, {Port::B, 11}, 9600},
};
// The port a USART serves, or null for a number the board does not use.
const SerialPort* serial_port(int usart);
constexpr const SerialPort& serial_port(Usart usart) {
  for (const SerialPort& port : kSerialPorts) {
    if (port.usart == usart) return port;
  }
  throw std::invalid_argument("a USART the board does not use");
}

// One line between the chip and the plant. Inputs are active low: a level
// bit that is 1, or the pressed key, pulls the line low.
struct PlantLine {
  Pin pin;
  const char* name;
  bool input;
  int level_bit;  // 0..6 for a level line, -1 otherwise
  std::optional<Actuator> actuator;
};
inline constexpr int kLevelBits = 7;
inline constexpr PlantLine kPlantLines[13] = {
    {{Port::C, 6}, "level0", true, 0, {}},        {{Port::C, 10}, "level1", true, 1, {}},
    {{Port::A, 11}, "level2", true, 2, {}},       {{Port::A, 12}, "level3", true, 3, {}},
    {{Port::B, 15}, "level4", true, 4, {}},       {{Port::B, 12}, "level5", true, 5, {}},
    {{Port::B, 14}, "level6", true, 6, {}},       {{Port::B, 13}, "key", true, -1, {}},
    {{Port::B, 6}, "pump", false, -1, Actuator::pump},       {{Port::B, 7}, "coarse", false, -1, Actuator::coarse},
    {{Port::C, 13}, "fine", false, -1, Actuator::fine},      {{Port::C, 2}, "blowout", false, -1, Actuator::blowout},
    {{Port::C, 1}, "lamp", false, -1, Actuator::lamp},
};

// The level lines by their bit: kLevelPins[0] carries bit 0.
inline constexpr std::array<Pin, kLevelBits> kLevelPins = [] {
  std::array<Pin, kLevelBits> pins{};
  for (const PlantLine& line : kPlantLines) {
    if (line.level_bit >= 0) pins[static_cast<std::size_t>(line.level_bit)] = line.pin;
  }
  return pins;
}();
// The start key: the one input line that carries no level bit.
inline constexpr Pin kKeyPin = [] {
  for (const PlantLine& line : kPlantLines) {
    if (line.input && line.level_bit < 0) return line.pin;
  }
  throw std::logic_error("no key line");
}();
// The pin that drives `actuator`.
constexpr Pin actuator_pin(Actuator actuator) {
  for (const PlantLine& line : kPlantLines) {
    if (line.actuator == actuator) return line.pin;
  }
  throw std::invalid_argument("an actuator without a line");
}

// The plant line on that pin, or null.
const PlantLine* plant_line(Pin pin);
// Its index in kPlantLines, or -1.
int plant_line_index(Pin pin);
// A pin by its name ("PB13") or its plant line's name ("key"), or nullopt.
std::optional<Pin> parse_pin(std::string_view word);
// The name parse_pin reads for a pin ("PB13"), written without the simulated
// chip (Pin::name is the chip's), for code that does not link it.
std::string pin_name(Pin pin);

}  // namespace sim
