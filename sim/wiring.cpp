/*
 * Looks up the wiring tables by USART number, by pin or by word; a lookup that finds nothing
 * answers null, -1 or nullopt and does not throw.
 */
#include "sim/wiring.h"

#include "sim/text_util.h"

namespace sim {

const SerialPort* serial_port(int usart) {
  for (const SerialPort& port : kSerialPorts) {
    if (number(port.usart) == usart) return &port;
  }
  return nullptr;
}

int plant_line_index(Pin pin) {
  for (int i = 0; i < static_cast<int>(std::size(kPlantLines)); ++i) {
    if (kPlantLines[i].pin == pin) return i;
  }
  return -1;
}

const PlantLine* plant_line(Pin pin) {
  const int i = plant_line_index(pin);
  return i < 0 ? nullptr : &kPlantLines[i];
}

std::optional<Pin> parse_pin(std::string_view word) {
  for (const PlantLine& line : kPlantLines) {
    if (word == line.name) return line.pin;
  }
  // Past the plant line names, only PA0 to PC15 are read: "PB13" gives port 1 and number 13, while
  // "PB16" and "PA+5" give nullopt.
  if (word.size() < 3 || word.size() > 4 || word[0] != 'P' || word[1] < 'A' || word[1] > 'C') return std::nullopt;
  const auto n = parse_int(word.substr(2));
  if (!n || *n < 0 || *n > 15 || word[2] == '+') return std::nullopt;
  return Pin{static_cast<Port>(word[1] - 'A'), static_cast<std::uint8_t>(*n)};
}

std::string pin_name(Pin pin) {
  return std::string("P") + static_cast<char>('A' + static_cast<int>(pin.port)) + std::to_string(pin.number);
}

}  // namespace sim
