// Trace records: every event of a run as one JSON object, handed on in order
// of virtual time. The JSON Lines trace writes them as they are; the log view
// prints them for a person; later views and bridges can take them the same
// way. sim/README.md lists the kinds and their fields.
//
// Events reach the stream when they are complete, which can be after later
// events have started (a command is reported at its end); the stream holds
// records back until the simulation says nothing earlier can come, and hands
// them on sorted by time, ties in the order they were reported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/events.h"
#include "sim/json.h"

namespace sim {

// What the first record of a run names.
struct RunInfo {
  std::string scenario;  // the scenario file, or "builtin:" and its name
  std::string firmware;  // the firmware build
  Json options = Json::object();  // the options the run was started with
};

// The identity of this build of the firmware and the twin (see the "run" record).
std::string_view firmware_build();

// Every record kind, in the order sim/README.md lists them.
std::span<const std::string_view> record_kinds();

class ImageProbe;

class RecordStream : public EventSink {
 public:
  // Records are handed on once `batch` of them are waiting (and at the end);
  // a batch of 0 hands them on at every sample period, for a live view.
  explicit RecordStream(const RunInfo& info, std::size_t batch = 4096);

  void on_command(const CommandEvent& e) override;
  void on_frame(const FrameEvent& e) override;
  void on_serial_text(const SerialTextEvent& e) override;
  void on_pin(const PinEvent& e) override;
  void on_tank(const TankEvent& e) override;
  void on_expectation(const ExpectationResult& e) override;
  void on_action(const ActionEvent& e) override;
  void on_fault(const FaultEvent& e) override;
  void on_reset(const ResetEvent& e) override;
  void on_core_fault(const CoreFaultEvent& e) override;
  void on_sample(const Simulation& sim) override;
  void on_finish(const Simulation& sim) override;
  // A board image run: its measurements end the stream as an "image" record.
  void set_image(const ImageProbe* probe) { image_ = probe; }

 protected:
  // One record ({"t_us":..., "kind":..., fields}), in time order.
  virtual void write(const Json& record) = 0;
  // Everything up to the run's end has been written.
  virtual void finished() {}

 private:
  struct Pending {
    Ticks at;
    std::uint64_t seq;
    Json record;
  };
  // The fields of the record add() began, after its "t_us" and "kind", put
  // straight into its object: a Json made from an initializer list would
  // allocate for every pair and copy each key and value once more.
  class Fields {
   public:
    explicit Fields(Json::object_t& object) : object_(object) {}
    template <class T>
    Fields& add(std::string_view key, T&& value) {
      object_.emplace(std::string(key), Json(std::forward<T>(value)));
      return *this;
    }
    // Every field of `object` in its order, as the record's own.
    Fields& add_all(Json object);

   private:
    Json::object_t& object_;
  };
  // Begins a record of `kind` at `at` with room for `fields` more fields;
  // they are added before anything else is.
  Fields add(Ticks at, std::string_view kind, std::size_t fields);
  void flush_before(Ticks t);

  std::size_t batch_;
  const ImageProbe* image_ = nullptr;
  std::vector<Pending> pending_;
  std::uint64_t seq_ = 0;
};

}  // namespace sim
