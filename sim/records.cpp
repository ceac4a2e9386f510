#include "sim/records.h"

#include "sim/image_probe.h"

#include <algorithm>

#include "sim/simulation.h"
#include "sim/text_util.h"
#include "sim/wiring.h"

#include "build_id.h"

namespace sim {

std::string_view firmware_build() { return DOSING_FIRMWARE_BUILD; }

std::span<const std::string_view> record_kinds() {
  static constexpr std::string_view kKinds[] = {"run",  "cmd", "frame",  "inject", "console", "echo",
                                                "tank", "pin", "expect", "action", "fault"};
  return kKinds;
}

RecordStream::RecordStream(const RunInfo& info, std::size_t batch) : batch_(batch) {
  add(0, "run", Json{{"scenario", latin1_to_utf8(info.scenario)}, {"firmware", info.firmware}, {"options", info.options}});
}

void RecordStream::add(Ticks at, std::string_view kind, Json fields) {
  Json record{{"t_us", to_us(at)}, {"kind", kind}};
  record.update(fields);
  pending_.push_back(Pending{at, seq_++, std::move(record)});
}

void RecordStream::on_command(const CommandEvent& e) {
  add(e.start, "cmd", Json{{"text", latin1_to_utf8(e.text)}, {"end_us", to_us(e.end)}});
}

void RecordStream::on_frame(const FrameEvent& e) {
  if (e.source == "display") {
    add(e.start, "frame", Json{{"hex", to_hex(e.bytes)}, {"end_us", to_us(e.end)}});
  } else {
    add(e.start, "inject", Json{{"fault", e.source}, {"hex", to_hex(e.bytes)}, {"end_us", to_us(e.end)}});
  }
}

void RecordStream::on_serial_text(const SerialTextEvent& e) {
  add(e.start, serial_port(number(e.usart))->name, Json{{"text", latin1_to_utf8(e.text)}, {"end_us", to_us(e.end)}});
}

void RecordStream::on_pin(const PinEvent& e) {
  add(e.at, "pin", Json{{"pin", e.pin.name()}, {"name", e.name}, {"value", e.value ? 1 : 0}});
}

void RecordStream::on_tank(const TankEvent& e) {
  add(e.at, "tank", Json{{"litres", static_cast<double>(e.microlitres) / 1e6}});
}

void RecordStream::on_expectation(const ExpectationResult& e) {
  add(e.at, "expect", Json{{"line", e.line}, {"held", e.held}, {"message", latin1_to_utf8(e.message)}});
}

void RecordStream::on_action(const ActionEvent& e) {
  add(e.at, "action", Json{{"line", e.line}, {"text", latin1_to_utf8(e.text)}});
}

void RecordStream::on_fault(const FaultEvent& e) {
  add(e.at, "fault", Json{{"fault", e.fault}, {"on", e.on}, {"amount", e.amount}});
}

void RecordStream::flush_before(Ticks t) {
  if (pending_.empty()) return;
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.at < b.at; });
  std::size_t n = 0;
  for (; n < pending_.size() && pending_[n].at < t; ++n) write(pending_[n].record);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void RecordStream::on_sample(const Simulation& sim) {
  if (pending_.size() >= batch_) flush_before(sim.settled_before());
}

void RecordStream::on_finish(const Simulation& sim) {
  if (image_ != nullptr) add(sim.now(), "image", image_->json());
  flush_before(kNever);
  finished();
}

}  // namespace sim
