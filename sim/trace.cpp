#include "sim/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace sim {

OutputFile::OutputFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
  if (file_ == nullptr) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

OutputFile::~OutputFile() { close(); }

void OutputFile::failed() {
  if (!error_) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
}

void OutputFile::write(std::string_view text) {
  if (error_ || file_ == nullptr) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed();
}

void OutputFile::flush() {
  if (!error_ && file_ != nullptr && std::fflush(file_) != 0) failed();
}

const std::optional<std::string>& OutputFile::close() {
  if (file_ != nullptr) {
    flush();
    if (std::fclose(file_) != 0) failed();
    file_ = nullptr;
  }
  return error_;
}

// ---- JSON Lines ----------------------------------------------------------------
void JsonlTrace::add(Ticks at, std::string text) { pending_.push_back(Line{at, seq_++, std::move(text)}); }

void JsonlTrace::on_command(const CommandEvent& e) {
  add(e.start, fmt::format(R"({{"t_us":{},"kind":"cmd","text":{},"end_us":{}}})", to_us(e.start), json_string(e.text),
                           to_us(e.end)));
}

void JsonlTrace::on_frame(const FrameEvent& e) {
  if (e.source == "display") {
    add(e.start, fmt::format(R"({{"t_us":{},"kind":"frame","hex":"{}","end_us":{}}})", to_us(e.start), to_hex(e.bytes),
                             to_us(e.end)));
  } else {
    add(e.start, fmt::format(R"({{"t_us":{},"kind":"inject","fault":"{}","hex":"{}","end_us":{}}})", to_us(e.start),
                             e.source, to_hex(e.bytes), to_us(e.end)));
  }
}

void JsonlTrace::on_serial_text(const SerialTextEvent& e) {
  add(e.start, fmt::format(R"({{"t_us":{},"kind":"{}","text":{},"end_us":{}}})", to_us(e.start),
                           e.usart == 2 ? "console" : "echo", json_string(e.text), to_us(e.end)));
}

void JsonlTrace::on_pin(const PinEvent& e) {
  add(e.at, fmt::format(R"({{"t_us":{},"kind":"pin","pin":"{}","name":"{}","value":{}}})", to_us(e.at), e.pin.name(),
                        e.name, e.value ? 1 : 0));
}

void JsonlTrace::flush_before(Ticks t) {
  if (pending_.empty()) return;
  std::stable_sort(pending_.begin(), pending_.end(), [](const Line& a, const Line& b) { return a.at < b.at; });
  std::size_t n = 0;
  std::string chunk;
  while (n < pending_.size() && pending_[n].at < t) {
    chunk += pending_[n].text;
    chunk += '\n';
    ++n;
  }
  out_.write(chunk);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void JsonlTrace::on_sample(const Simulation& sim) {
  if (pending_.size() >= 4096) flush_before(sim.settled_before());
}

void JsonlTrace::on_finish(const Simulation&) {
  flush_before(kNever);
  out_.flush();
}

// ---- VCD -------------------------------------------------------------------------
namespace {

// Identifier codes: one printable character each.
char code_of(int signal) { return static_cast<char>('!' + signal); }

int usart_signal(int usart, bool tx) { return 13 + (usart - 1) * 2 + (tx ? 0 : 1); }

int plant_signal(Pin pin) {
  for (int i = 0; i < 13; ++i) {
    if (kPlantLines[i].pin == pin) return i;
  }
  return -1;
}

constexpr const char* kUsartPins[3][2] = {{"PA9", "PA10"}, {"PA2", "PA3"}, {"PB10", "PB11"}};

}  // namespace

std::string VcdTrace::signal_name(int index) {
  if (index < 13) return kPlantLines[index].pin.name() + "_" + kPlantLines[index].name;
  const int usart = (index - 13) / 2 + 1;
  const bool tx = (index - 13) % 2 == 0;
  return fmt::format("{}_{}", tx ? "tx" : "rx", kUsartPins[usart - 1][tx ? 0 : 1]);
}

void VcdTrace::add(Ticks at, int signal, bool value) {
  pending_.push_back(Change{to_ns(at), seq_++, static_cast<std::uint8_t>(signal), value});
}

void VcdTrace::on_pin(const PinEvent& e) {
  const int signal = plant_signal(e.pin);
  if (signal >= 0) add(e.at, signal, e.value);
}

void VcdTrace::on_serial_byte(int usart, bool tx, const SerialByte& byte) {
  const int signal = usart_signal(usart, tx);
  add(byte.start, signal, false);  // start bit
  for (int bit = 0; bit < 8; ++bit) add(byte.start + (1 + bit) * byte.bit_time, signal, (byte.value >> bit) & 1u);
  add(byte.start + 9 * byte.bit_time, signal, true);  // stop bit, then idle
}

void VcdTrace::write_header() {
  std::string h;
  h += "$version dosing-sim $end\n$timescale 1 ns $end\n$scope module dosing $end\n$scope module plant $end\n";
  for (int i = 0; i < 13; ++i) h += fmt::format("$var wire 1 {} {} $end\n", code_of(i), signal_name(i));
  h += "$upscope $end\n";
  for (int usart = 1; usart <= 3; ++usart) {
    h += fmt::format("$scope module usart{} $end\n", usart);
    for (bool tx : {true, false}) {
      const int s = usart_signal(usart, tx);
      h += fmt::format("$var wire 1 {} {} $end\n", code_of(s), signal_name(s));
    }
    h += "$upscope $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (int s = 0; s < kSignals; ++s) h += fmt::format("{}{}\n", value_[s] ? '1' : '0', code_of(s));
  h += "$end\n";
  out_.write(h);
  header_written_ = true;
}

void VcdTrace::flush_before(Ticks t) {
  const std::uint64_t limit = t == kNever ? ~std::uint64_t{0} : to_ns(t);
  std::stable_sort(pending_.begin(), pending_.end(), [](const Change& a, const Change& b) { return a.ns < b.ns; });
  std::size_t n = 0;
  if (!header_written_) {
    // Initial levels: serial lines idle high, plant lines as reported at 0.
    for (int s = 13; s < kSignals; ++s) value_[s] = true;
    std::vector<Change> later;
    for (; n < pending_.size() && pending_[n].ns == 0; ++n) {
      if (pending_[n].signal < 13) {
        value_[pending_[n].signal] = pending_[n].value;
      } else {
        later.push_back(pending_[n]);  // a serial edge at 0 stays a change
      }
    }
    write_header();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.insert(pending_.begin(), later.begin(), later.end());
    n = 0;
  }
  std::string chunk;
  for (; n < pending_.size() && pending_[n].ns < limit; ++n) {
    const Change& c = pending_[n];
    if (value_[c.signal] == c.value) continue;
    value_[c.signal] = c.value;
    if (c.ns != last_ns_ || !any_time_written_) {
      chunk += fmt::format("#{}\n", c.ns);
      last_ns_ = c.ns;
      any_time_written_ = true;
    }
    chunk += c.value ? '1' : '0';
    chunk += code_of(c.signal);
    chunk += '\n';
  }
  out_.write(chunk);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void VcdTrace::on_sample(const Simulation& sim) {
  if (pending_.size() >= 65536 || !header_written_) flush_before(sim.settled_before());
}

void VcdTrace::on_finish(const Simulation&) {
  flush_before(kNever);
  out_.flush();
}

}  // namespace sim
