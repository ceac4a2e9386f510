// dosing-sim's gdb server (--gdb PORT): the board image on the emulated core
// stops for gdb at an instruction boundary, and while it is stopped the run
// waits inside the core, so the plant, the display, the operator, the
// scenario and the trace wait with it: virtual time stands still.
//
// Going back replays the run. Every place gdb has seen the core stopped at,
// and one every kCheckpointInstructions, is kept as a checkpoint: a parked
// copy of the whole process (parking.h). reverse-stepi after a stepi wakes
// the copy of the place before; otherwise, and for reverse-continue, the
// latest copy before the place gdb is at runs forward again, at full speed
// with gdb's breakpoints and watchpoints (stops leave the run as it goes),
// to the instruction before, or to that place keeping a copy at each
// breakpoint or watchpoint stop on the way, and the last one takes the
// connection over. The process that had gone too far ends. The run is
// deterministic, so the replay passes the same states.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/emulated_core.h"
#include "sim/events.h"
#include "sim/gdb/connection.h"
#include "sim/gdb/parking.h"
#include "sim/gdb/session.h"
#include "sim/simulation.h"

namespace gdb {

// Instructions between two checkpoints (about two seconds of a fill pass),
// and how many of them and of the places gdb saw are kept: the oldest of
// each kind is dropped.
inline constexpr std::uint64_t kCheckpointInstructions = 250'000;
inline constexpr std::size_t kCheckpointsKept = 64;
inline constexpr std::size_t kStopsKept = 64;

struct ServerOptions {
  int port = 0;           // 0: a free port
  bool wait = false;      // hold the core at the reset vector until gdb attaches
  std::string image_path; // for the symbols of `monitor inject hang at SYMBOL`
  bool reverse = true;    // checkpoints are taken, so that gdb can go back
};

class DebugServer final : public simchip::Debugger, public sim::EventSink {
 public:
  // Listens on 127.0.0.1 and becomes the core's debugger. Throws
  // std::runtime_error when it cannot listen.
  DebugServer(simchip::EmulatedCore& core, sim::Simulation& simulation, ServerOptions options);
  ~DebugServer() override;
  DebugServer(const DebugServer&) = delete;
  DebugServer& operator=(const DebugServer&) = delete;

  int port() const { return listener_.port(); }

  // Told while the core is halted for gdb (its PC) and when it goes on (nullopt).
  void on_halt(std::function<void(std::optional<std::uint32_t> pc)> halted) { halted_ = std::move(halted); }

  // The run has ended with this exit status: gdb, waiting for the core,
  // hears that the program exited.
  void run_ended(int status);

  // simchip::Debugger
  void stopped(const simchip::DebugStop& stop) override;
  // sim::EventSink
  void on_sample(const sim::Simulation& simulation) override;
  void on_pin(const sim::PinEvent& e) override;
  void on_expectation(const sim::ExpectationResult& e) override;

  class CoreTarget;

 private:
  // Why the run asked the core to stop at its next instruction (bits).
  enum Request : unsigned {
    kAttach = 1,      // gdb has connected, or --gdb-wait
    kInterrupt = 2,   // gdb's Ctrl-C
    kCheckpoint = 4,  // time for a checkpoint
    kBreakOn = 8,     // monitor break-on
    kRunEnd = 16,     // monitor run T has run its time
    kAfterReset = 32, // monitor reset has taken effect
  };
  struct Checkpoint {
    Position at;
    int channel;
    bool stop;  // a place gdb saw (else one of the interval)
  };
  struct Replay {
    Wake task;
    std::size_t checkpoint;       // the one it runs from
    int candidate = -1;           // kSearch: the copy parked at the last stop point found
    bool at_start = false;        // ... none yet, but the checkpoint's own place is one
  };
  // What take_checkpoint() leaves to its caller.
  struct Woken {
    bool woken = false;          // this is a copy woken from the checkpoint
    std::optional<Stop> arrive;  // ... which is to serve gdb here (else it replays)
  };

  void request(unsigned why);
  void serve(const Stop& stop, const std::string& note);
  bool resume(Resume resume, const Position& here);
  void go_back(bool step, const Position& here);
  std::optional<Stop> replay_step(const simchip::DebugStop& stop, const Position& here);
  Stop arrive(const Wake& wake, Stop stop);
  Woken take_over(const Parked& parked, const Position& here);
  Woken take_checkpoint(const Position& here, bool stop);
  void take_connection(const Parked& parked);
  void drop_checkpoints();
  void lost_connection();
  Wake gdb_side(Wake::Task task) const;
  void apply_stop_points(const Wake& wake);
  // Wakes the copy on `channel` and ends this process; returns when that copy has gone.
  void hand_over(int channel, const Wake& wake);
  MonitorReply monitor(std::string_view text);
  std::string plant_text() const;
  bool send(const std::string& packet);

  simchip::EmulatedCore& core_;
  sim::Simulation& simulation_;
  ServerOptions options_;
  Listener listener_;
  std::unique_ptr<CoreTarget> target_;
  Session session_;
  std::optional<Connection> connection_;
  std::function<void(std::optional<std::uint32_t>)> halted_;

  unsigned requests_ = 0;
  bool stop_owed_ = false;       // gdb resumed the core and waits for its stop
  bool stepping_ = false;        // ... for one instruction
  std::optional<Stop> at_watch_;  // gdb stays where a watchpoint's stop it was told of came
  bool step_over_owed_ = false;   // ... and its step over the access is still to come
  bool monitor_owed_ = false;    // a monitor command runs the core: its OK comes at the stop
  std::string monitor_note_;     // what that command's stop says
  std::string break_note_;       // why break-on stopped the core
  std::uint8_t break_on_ = 0;
  std::optional<sim::Ticks> run_until_;
  bool changed_by_gdb_ = false;  // memory, registers or the plant changed from gdb since the last resume

  std::vector<Checkpoint> checkpoints_;  // in the run's order
  std::uint64_t last_checkpoint_ = 0;
  std::optional<Replay> replay_;
  std::optional<Position> stepped_from_;
  Stop parked_stop_{};  // the stop a checkpoint is taken at, for gdb when a copy is woken there  // the core is here after gdb's stepi from there
};

}  // namespace gdb
