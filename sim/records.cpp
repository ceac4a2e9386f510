/*
 * Turns the events of a run into JSON records and hands them to write() in time order. The event
 * handlers only queue: add() appends a record to pending_ and the handler chains its fields onto
 * it. Once enough records wait, on_sample() has flush_before() sort the queue and write the part
 * that is settled. on_finish() empties the queue and then calls finished().
 */
#include "sim/records.h"

#include <algorithm>

#include <fmt/format.h>

#include "sim/image_probe.h"
#include "sim/simulation.h"
#include "sim/text_util.h"
#include "sim/wiring.h"

#include "build_id.h"

namespace sim {

std::string_view firmware_build() { return DOSING_FIRMWARE_BUILD; }

std::span<const std::string_view> record_kinds() {
  static constexpr std::string_view kKinds[] = {"run",  "cmd", "frame",  "inject", "console", "echo",
                                                "tank", "pin", "expect", "action", "fault",
                                                "reset", "core_fault", "image"};
  return kKinds;
}

// The record is only queued here, as the pure virtual write() cannot be called while the base is
// being built. Being first in the queue, it stays ahead of other records at time 0.
RecordStream::RecordStream(const RunInfo& info, std::size_t batch) : batch_(batch) {
  add(0, "run", 3)
      .add("scenario", latin1_to_utf8(info.scenario))
      .add("firmware", info.firmware)
      .add("options", info.options);
}

// The returned Fields refers into the last element of pending_, so it must be used up before the
// next add(), which may move the elements.
RecordStream::Fields RecordStream::add(Ticks at, std::string_view kind, std::size_t fields) {
  Pending& pending = pending_.emplace_back(Pending{at, seq_++, Json::object()});
  auto& object = pending.record.get_ref<Json::object_t&>();
  object.reserve(2 + fields);
  return Fields(object).add("t_us", to_us(at)).add("kind", kind);
}

// Takes the object by value so that its values can be moved out; a key the record already has
// keeps its first value.
RecordStream::Fields& RecordStream::Fields::add_all(Json object) {
  for (auto& [key, value] : object.get_ref<Json::object_t&>()) add(key, std::move(value));
  return *this;
}

void RecordStream::on_command(const CommandEvent& e) {
  add(e.start, "cmd", 2).add("text", latin1_to_utf8(e.text)).add("end_us", to_us(e.end));
}

void RecordStream::on_frame(const FrameEvent& e) {
  if (e.source == "display") {
    add(e.start, "frame", 2).add("hex", to_hex(e.bytes)).add("end_us", to_us(e.end));
  } else {
    // Any source but "display" is the name of the fault that put the bytes there.
    add(e.start, "inject", 3).add("fault", e.source).add("hex", to_hex(e.bytes)).add("end_us", to_us(e.end));
  }
}

void RecordStream::on_serial_text(const SerialTextEvent& e) {
  add(e.start, serial_port(number(e.usart))->name, 2).add("text", latin1_to_utf8(e.text)).add("end_us", to_us(e.end));
}

void RecordStream::on_pin(const PinEvent& e) {
  add(e.at, "pin", 3).add("pin", e.pin.name()).add("name", e.name).add("value", e.value ? 1 : 0);
}

void RecordStream::on_tank(const TankEvent& e) {
  add(e.at, "tank", 1).add("litres", static_cast<double>(e.microlitres) / 1e6);
}

void RecordStream::on_expectation(const ExpectationResult& e) {
  add(e.at, "expect", 3).add("line", e.line).add("held", e.held).add("message", latin1_to_utf8(e.message));
}

void RecordStream::on_action(const ActionEvent& e) {
  add(e.at, "action", 2).add("line", e.line).add("text", latin1_to_utf8(e.text));
}

void RecordStream::on_fault(const FaultEvent& e) {
  add(e.at, "fault", 3).add("fault", e.fault).add("on", e.on).add("amount", e.amount);
}

namespace {

// A register or an address as the records give it: "0x08000ABC".
std::string word_hex(std::uint32_t value) { return fmt::format("0x{:08X}", value); }

}  // namespace

void RecordStream::on_reset(const ResetEvent& e) {
  add(e.at, "reset", 2).add("cause", reset_cause_name(e.cause)).add("pc", word_hex(e.pc));
}

void RecordStream::on_core_fault(const CoreFaultEvent& e) {
  add(e.at, "core_fault", 5)
      .add("exception", e.fault.exception)
      .add("pc", word_hex(e.fault.pc))
      .add("cfsr", word_hex(e.fault.cfsr))
      .add("hfsr", word_hex(e.fault.hfsr))
      .add("lockup", e.fault.locked_up);
}

// Only records strictly earlier than `t` go out, since more may still come at `t` itself: with 90,
// 100 and 95 waiting and t = 100, it writes 90 and 95 and keeps 100. What stays is ahead of later
// arrivals, so the stable sort keeps ties in order across calls too.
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
  if (image_ != nullptr) {
    Json measured = image_->json();
    // Counted before the move below gives the object away.
    const std::size_t fields = measured.size();
    add(sim.now(), "image", fields).add_all(std::move(measured));
  }
  flush_before(kNever);
  finished();
}

}  // namespace sim
