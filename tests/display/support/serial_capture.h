// Test helper: records what the simulated chip sends on its serial ports and
// output lines, and splits display traffic into commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/chip.h"

namespace test {

// Tick period at the 72 MHz clock tree: HCLK / 1000 - 1 core cycles.
inline constexpr simchip::Ticks kTickPeriod = 71'999;
// Slack for the few bus accesses between an event and the firmware's reaction.
inline constexpr simchip::Ticks kSlack = simchip::from_us(20);

// One command seen on a port: its text and the times that bound it. The last
// byte was handed to the transmitter when the byte before it entered the shift
// register, the moment the transmit register became empty (`handed_over`).
struct SentCommand {
  std::string text;
  simchip::Ticks first_start;
  simchip::Ticks handed_over;
  simchip::Ticks last_end;
};

struct OutputChange {
  simchip::Pin pin;
  bool level;
  simchip::Ticks at;
};

class SerialCapture : public simchip::ChipObserver {
 public:
  explicit SerialCapture(simchip::Chip& chip) { chip.add_observer(this); }

  void on_serial_tx(int usart, const simchip::SerialByte& byte) override { tx_.at(usart).push_back(byte); }
  void on_serial_rx(int usart, const simchip::SerialByte& byte) override { rx_.at(usart).push_back(byte); }
  void on_output(simchip::Pin pin, bool level, simchip::Ticks at) override { outputs_.push_back({pin, level, at}); }

  const std::vector<simchip::SerialByte>& bytes(int usart) const { return tx_.at(usart); }
  const std::vector<simchip::SerialByte>& received(int usart) const { return rx_.at(usart); }
  const std::vector<OutputChange>& outputs() const { return outputs_; }

  // Everything sent on the port, as characters.
  std::string text(int usart) const {
    std::string all;
    for (const simchip::SerialByte& b : tx_.at(usart)) all.push_back(static_cast<char>(b.value));
    return all;
  }

  // The port's traffic cut after every third 0xFF.
  std::vector<SentCommand> commands(int usart) const {
    std::vector<SentCommand> out;
    const auto& bytes = tx_.at(usart);
    std::size_t first = 0;
    int ff = 0;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i].value == 0xFF) {
        if (++ff == 3) {
          out.push_back({text, bytes[first].start, bytes[i - 1].start, bytes[i].end});
          text.clear();
          ff = 0;
          first = i + 1;
        }
      } else {
        text.push_back(static_cast<char>(bytes[i].value));
      }
    }
    return out;
  }

  std::vector<std::string> command_texts(int usart) const {
    std::vector<std::string> out;
    for (const SentCommand& c : commands(usart)) out.push_back(c.text);
    return out;
  }

  void clear() {
    for (auto& port : tx_) port.clear();
    for (auto& port : rx_) port.clear();
    outputs_.clear();
  }

 private:
  std::array<std::vector<simchip::SerialByte>, 4> tx_{};  // index: USART number
  std::array<std::vector<simchip::SerialByte>, 4> rx_{};
  std::vector<OutputChange> outputs_;
};

// A command as it goes out on the display port: its text and three 0xFF.
inline std::string command(std::string_view text) { return std::string(text) + "\xFF\xFF\xFF"; }

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Lets the bytes still on the lines go out.
inline void drain(simchip::Chip& chip) { chip.advance_to(chip.now() + simchip::from_ms(30)); }

}  // namespace test
