/*
 * Lets gdb stop, inspect, change and resume the emulated firmware, and go back in its history. The
 * run's callbacks only note reasons in requests_; the core then calls stopped(), which turns the
 * reasons into a stop for gdb, and serve() answers packets until one resumes the run. Going back
 * relies on checkpoints, which are parked copies of the whole process: go_back() wakes an earlier
 * one, hands it gdb's socket and a Wake describing the task, and exits. The woken copy replays
 * forward through replay_step() until arrive() makes it the process gdb talks to.
 */
#include "sim/gdb/debug_server.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/registers.h"
#include "sim/gdb/monitor.h"
#include "sim/input_error.h"
#include "sim/live_control.h"
#include "sim/scenario.h"
#include "sim/scenario_firmware.h"
#include "sim/stop_signals.h"
#include "sim/wiring.h"

namespace gdb {

namespace {

// Written with subtractions so that nothing wraps near the top of the address space. For base
// 0x40000000 and length 0x30000, a read of 4 bytes at 0x4002FFFE is refused, as only 2 are left.
bool within(std::uint32_t address, std::size_t size, std::uint32_t base, std::uint32_t length) {
  return address >= base && address - base < length && size <= length - (address - base);
}

// The bus regions gdb may read through the chip's models (the memory map's
// peripherals, their bit-band alias and the system space).
bool on_the_bus(std::uint32_t address, std::size_t size) {
  return within(address, size, 0x40000000, 0x30000) || within(address, size, 0x42000000, 0x600000) ||
         within(address, size, 0xE000E000, 0x1000) || within(address, size, 0xE0042000, 0x1000);
}

// monitor break-on: a bit per plant output line, and one for the expectations.
constexpr const char* kBreakLines[] = {"pump", "coarse", "fine", "blowout", "lamp"};
// The bit after those of the five names above; a sixth line would need this one moved.
constexpr std::uint8_t kBreakOnExpect = 1u << 5;

// An unknown name gives 0, which matches no bit in break_on_, so on_pin() ignores such a line.
std::uint8_t break_bit(std::string_view what) {
  for (std::size_t i = 0; i < std::size(kBreakLines); ++i) {
    if (what == kBreakLines[i]) return static_cast<std::uint8_t>(1u << i);
  }
  return what == "expect" ? kBreakOnExpect : 0;
}

bool quit_waiting() { return sim::stop_signal() != 0; }

}  // namespace

// The emulated core and the chip's models as gdb sees them. Reading a
// peripheral register goes through the models' side-effect-free peek: no
// flag is cleared and no received byte taken, as a read by the firmware would.
class DebugServer::CoreTarget final : public Target {
 public:
  CoreTarget(simchip::EmulatedCore& core, const sim::Simulation& simulation, bool& changed)
      : core_(core), simulation_(simulation), changed_(changed) {}

  std::uint32_t read_register(unsigned n) const override {
    const std::uint32_t value = core_.read_register(n);
    // Bit 0 is cleared so that gdb, the checkpoints and the breakpoint set all compare plain
    // instruction addresses.
    return n == kPc ? value & ~1u : value;
  }
  void write_register(unsigned n, std::uint32_t value) override {
    // Tells stopped() that the recorded history no longer leads to this state, so it has to begin
    // again.
    changed_ = true;
    core_.write_register(n, value);
  }
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const override {
    // Memory the core holds is read directly; only what it refuses is tried on the bus. A failure
    // part way may leave `out` partly filled.
    if (core_.read_memory(address, out)) return true;
    const simchip::Chip* chip = simulation_.chip();
    if (chip == nullptr || !on_the_bus(address, out.size())) return false;
    try {
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(address + i);
        // The models are read in whole words and the byte is cut out of them: for 0x40000002 the
        // word at 0x40000000 is shifted right by 16.
        out[i] = static_cast<std::uint8_t>(chip->peek32(at & ~3u) >> (8 * (at & 3)));
      }
    } catch (const std::exception&) {
      return false;  // an address no model claims
    }
    return true;
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (!core_.write_memory(address, bytes)) return false;
    changed_ = true;
    return true;
  }
  bool set_breakpoint(std::uint32_t address, bool on) override {
    // Breakpoints and watchpoints share this count and limit, the same one the array in a Wake is
    // filled up to. Taking a point off must match an earlier setting, or the unsigned count would
    // wrap.
    if (on && ++points_ > kMaxStopPoints) {
      --points_;
      return false;
    }
    if (!on) --points_;
    core_.set_breakpoint(address, on);
    return true;
  }
  bool set_watch(std::uint32_t address, std::uint32_t length, Watch kind, bool on) override {
    if (on && ++points_ > kMaxStopPoints) {
      --points_;
      return false;
    }
    if (!on) --points_;
    const auto core_kind = kind == Watch::kWrite  ? simchip::WatchKind::kWrite
                           : kind == Watch::kRead ? simchip::WatchKind::kRead
                                                  : simchip::WatchKind::kAccess;
    core_.set_watch(address, length, core_kind, on);
    return true;
  }

 private:
  simchip::EmulatedCore& core_;
  const sim::Simulation& simulation_;
  bool& changed_;
  std::size_t points_ = 0;
};

DebugServer::DebugServer(simchip::EmulatedCore& core, sim::Simulation& simulation, ServerOptions options)
    : core_(core),
      simulation_(simulation),
      options_(std::move(options)),
      listener_(options_.port),
      target_(std::make_unique<CoreTarget>(core, simulation, changed_by_gdb_)),
      session_(*target_, [this](std::string_view text) { return monitor(text); }) {
  // The core keeps this pointer until the destructor clears it, so the core has to outlive the
  // server.
  core_.set_debugger(this);
  if (options_.wait) request(kAttach);
  if (options_.reverse) request(kCheckpoint);  // the history begins at the reset vector
}

DebugServer::~DebugServer() { core_.set_debugger(nullptr); }

// Reasons add up until stopped() takes them all at once, so several callbacks before one stop lose
// nothing.
void DebugServer::request(unsigned why) {
  requests_ |= why;
  core_.stop_at_next_instruction();
}

bool DebugServer::send(const std::string& packet) { return connection_ && connection_->send(packet); }

void DebugServer::run_ended(int status) {
  // Only a gdb that is waiting for a stop gets the exit packet; status 1 is sent as W01.
  if (connection_ && connection_->open() && stop_owed_) send(fmt::format("W{:02x}", status & 0xFF));
  connection_.reset();
}

// ---- while the run goes ----------------------------------------------------------------
void DebugServer::on_sample(const sim::Simulation& simulation) {
  // A replay passes through the same moments again while gdb waits for its outcome: looking for
  // connections, interrupts or new checkpoints would disturb it.
  if (replay_) return;
  if (connection_ && !connection_->open()) lost_connection();
  if (!connection_) {
    if (const int fd = listener_.accept_now(); fd >= 0) {
      connection_.emplace(fd);
      request(kAttach);
    }
  } else if (connection_->interrupted()) {
    request(kInterrupt);
  }
  // Looked at once per sample, so the run stops at the first sample at or after the time asked
  // for.
  if (run_until_ && simulation.now() >= *run_until_) {
    run_until_.reset();
    request(kRunEnd);
  }
  // Counted in executed instructions, which bounds how much a replay has to run again.
  if (options_.reverse && core_.instructions() - last_checkpoint_ >= kCheckpointInstructions) request(kCheckpoint);
}

void DebugServer::on_pin(const sim::PinEvent& e) {
  if (replay_ || !connection_ || (break_on_ & break_bit(e.name)) == 0) return;
  // Appended, as several lines may change before the core comes to its stop; stopped() hands the
  // whole note to gdb.
  break_note_ += fmt::format("dosing-sim: {} went {} at {}\n", e.name, e.value ? "high" : "low", sim::format_time(e.at));
  request(kBreakOn);
}

void DebugServer::on_expectation(const sim::ExpectationResult& e) {
  if (replay_ || !connection_ || e.held || (break_on_ & kBreakOnExpect) == 0) return;
  break_note_ += "dosing-sim: " + e.message + "\n";
  request(kBreakOn);
}

void DebugServer::lost_connection() {
  // With nobody to answer them, breakpoints and stepping would only halt the core, so all are
  // dropped and the firmware runs on. The server can then accept a new gdb.
  session_.clear_stops();
  core_.set_stepping(false);
  connection_.reset();
  stop_owed_ = stepping_ = monitor_owed_ = false;
  run_until_.reset();
}

// ---- stops --------------------------------------------------------------------------------
void DebugServer::stopped(const simchip::DebugStop& core_stop) {
  // Called by the core at each stop. During a replay only replay_step() decides; otherwise the
  // requests are worked off first and what remains is matched to a stop for gdb. With for_gdb
  // empty the function returns and the run goes on.
  const Position here{core_.instructions(), core_stop.pc};
  std::optional<Stop> for_gdb;
  std::string note;
  bool kept = false;  // this place is kept as a checkpoint already
  if (replay_) {
    for_gdb = replay_step(core_stop, here);  // arrived: a place to keep too
    if (!for_gdb) return;
  } else {
    // Taken and cleared together, so a request made while gdb is served belongs to the next stop.
    const unsigned requests = std::exchange(requests_, 0);
    if ((requests & kAttach) != 0 && !connection_ && options_.wait) {
      std::fprintf(stderr, "dosing-sim: the core waits at the reset vector for gdb on 127.0.0.1:%d\n", port());
      const int fd = listener_.accept_waiting(quit_waiting);
      if (fd < 0) throw sim::Interrupted{};
      connection_.emplace(fd);
    }
    if ((requests & kCheckpoint) != 0) {
      // Set before the checkpoint is taken, because the parked copy keeps this value and reports
      // it when it is woken there.
      parked_stop_ = Stop{Stop::Why::kStep};
      const Woken woken = take_checkpoint(here, false);
      // From here on this may be a woken copy. Without a stop to report it has a replay to run, so
      // it returns to the core at once.
      if (woken.woken && !woken.arrive) return;
      for_gdb = woken.arrive;
      kept = woken.woken;
    }
    if (!for_gdb && connection_ && connection_->open()) {
      switch (core_stop.why) {
        case simchip::DebugStop::Why::kBreakpoint: for_gdb = Stop{Stop::Why::kBreakpoint}; break;
        case simchip::DebugStop::Why::kWatch: {
          Watch kind = core_stop.write ? Watch::kWrite : Watch::kRead;
          // gdb is told the kind it set: a write that hits an access watchpoint is reported as
          // kAccess, not kWrite.
          for (const auto& [address, length, watch] : session_.watches()) {
            if (core_stop.data_address >= address && core_stop.data_address - address < length) kind = watch;
          }
          for_gdb = Stop{Stop::Why::kWatch, core_stop.data_address, kind};
          break;
        }
        case simchip::DebugStop::Why::kStep:
          // A step gdb did not ask for is not reported.
          if (stepping_) for_gdb = Stop{Stop::Why::kStep};
          break;
        case simchip::DebugStop::Why::kAttach:
          // An interrupt outranks the other reasons. A stop requested for a checkpoint alone
          // matches neither branch and stays unseen by gdb.
          if ((requests & kInterrupt) != 0) {
            for_gdb = Stop{Stop::Why::kInterrupt};
          } else if ((requests & (kAttach | kBreakOn | kRunEnd | kAfterReset)) != 0) {
            for_gdb = Stop{Stop::Why::kStep};
          }
          break;
      }
      if ((requests & kBreakOn) != 0) note = std::exchange(break_note_, {});
    } else if (!for_gdb && connection_) {
      lost_connection();
    }
  }
  Position at = here;
  // Usually runs once. It repeats when a copy parked after a change is woken later: it comes back
  // from take_checkpoint() with a stop of its own to serve.
  while (for_gdb && connection_) {
    stepping_ = false;
    core_.set_stepping(false);
    // `kept` spares one round only: a copy woken at this place has already put it back in its
    // list.
    if (!std::exchange(kept, false) && options_.reverse) {
      // Every place gdb sees is kept, to go back to.
      parked_stop_ = *for_gdb;
      const Woken woken = take_checkpoint(at, true);
      if (woken.woken) {
        if (!woken.arrive) return;
        for_gdb = woken.arrive;
      }
    }
    serve(*for_gdb, note);
    for_gdb.reset();
    note.clear();
    // Changed from gdb: the history begins again here, with that change.
    if (std::exchange(changed_by_gdb_, false) && options_.reverse) {
      // The old checkpoints lead to a state without gdb's change, so they go before the new first
      // one is taken. The place is read again, as gdb may have written the PC.
      drop_checkpoints();
      at = Position{core_.instructions(), target_->read_register(kPc)};
      parked_stop_ = Stop{Stop::Why::kStep};
      const Woken woken = take_checkpoint(at, false);
      if (woken.woken) {
        if (!woken.arrive) return;
        for_gdb = woken.arrive;
        kept = true;
      }
    }
  }
}

// Sends the reply gdb is owed for its last resume, if any, then answers packets until one of them
// lets the core run or the connection ends.
void DebugServer::serve(const Stop& stop, const std::string& note) {
  const std::string reply = session_.stop_reply(stop);
  if (stop_owed_) {
    stop_owed_ = false;
    if (!note.empty()) send(Session::console_output(note));
    // A run started by a monitor command is still an open command for gdb: it ends with console
    // text and OK, not with a stop reply.
    if (monitor_owed_) {
      monitor_owed_ = false;
      send(Session::console_output(fmt::format("{}stopped at {}, PC 0x{:08x}\n", monitor_note_,
                                               sim::format_time(simulation_.now()), target_->read_register(kPc))));
      send("OK");
    } else {
      send(reply);
      if (stop.why == Stop::Why::kWatch) {
        // Remembered for resume(), which needs to know that the next step or reverse continue
        // starts right at a watched access.
        at_watch_ = stop;
        step_over_owed_ = true;
      }
    }
  }
  const Position here{core_.instructions(), target_->read_register(kPc)};
  if (halted_) halted_(here.pc);
  for (;;) {
    std::optional<Received> received = connection_->next(quit_waiting);
    if (!received) {
      // next() gives nothing both when the user stops the program and when gdb has gone; only the
      // latter lets the run go on without gdb.
      if (sim::stop_signal() != 0) throw sim::Interrupted{};
      lost_connection();
      break;
    }
    if (received->kind != Received::Kind::kPacket) continue;
    const Reply r = session_.handle(received->data);
    if (r.output) send(*r.output);
    if (r.packet) send(*r.packet);
    if (session_.no_ack()) connection_->no_ack();
    if (r.resume != Resume::kNone && resume(r.resume, here)) break;
  }
  if (halted_) halted_(std::nullopt);
}

// True when the run goes on; false when gdb stays where it is.
bool DebugServer::resume(Resume resume, const Position& here) {
  // The place a step began is good only for reverse commands that follow directly; any other
  // resume makes it stale, and kStep below sets it anew.
  if (resume != Resume::kReverseStep && resume != Resume::kReverseContinue) stepped_from_.reset();
  // The core's watch stops right after the access, where an ARM
  // watchpoint, as gdb knows it, stops right before: gdb's step over the
  // access is there already, and going back from there, the access is the
  // first one met.
  const std::optional<Stop> at_watch = std::exchange(at_watch_, std::nullopt);
  // Answered without running the core. This happens once per watch stop: at_watch_ is put back for
  // a reverse continue, but a second step really executes an instruction.
  if (at_watch && resume == Resume::kStep && std::exchange(step_over_owed_, false)) {
    at_watch_ = at_watch;
    send(session_.stop_reply(Stop{Stop::Why::kStep}));
    return false;
  }
  step_over_owed_ = false;
  if (at_watch && resume == Resume::kReverseContinue) {
    send(session_.stop_reply(*at_watch));
    return false;
  }
  switch (resume) {
    case Resume::kNone: return false;
    case Resume::kStep:
      stepping_ = true;
      core_.set_stepping(true);
      stop_owed_ = true;
      // go_back() looks for a checkpoint at exactly this place, so a reverse step after a step
      // need not replay.
      stepped_from_ = here;
      return true;
    case Resume::kContinue: stop_owed_ = true; return true;
    case Resume::kMonitorRun:
      stop_owed_ = monitor_owed_ = true;
      return true;
    case Resume::kReverseStep:
    case Resume::kReverseContinue:
      // go_back() does not return when a copy takes over, so the reply below is sent only if there
      // was no earlier place to go to or reverse is off.
      if (options_.reverse) go_back(resume == Resume::kReverseStep, here);
      send(session_.stop_reply(Stop{Stop::Why::kHistoryBegin}));
      return false;
    case Resume::kDetach:
      // The stop points go with gdb, or the core would go on halting for them.
      session_.clear_stops();
      connection_.reset();
      run_until_.reset();
      return true;
    case Resume::kKill:
      connection_.reset();
      throw sim::QuitRequested{};
  }
  return false;
}

// ---- checkpoints and going back ----------------------------------------------------------------
Wake DebugServer::gdb_side(Wake::Task task) const {
  // A Wake goes to another process, so gdb's settings are packed into a fixed array. Length 0
  // marks a breakpoint; other entries are watchpoints with their kind.
  Wake w;
  w.task = task;
  w.acks = connection_ ? connection_->acks() : true;
  w.break_on = break_on_;
  for (const std::uint32_t address : session_.breakpoints()) {
    if (w.stop_points < kMaxStopPoints) w.points[w.stop_points++] = StopPoint{address, 0, 0};
  }
  for (const auto& [address, length, kind] : session_.watches()) {
    if (w.stop_points < kMaxStopPoints) {
      w.points[w.stop_points++] = StopPoint{address, length, static_cast<std::uint8_t>(kind)};
    }
  }
  return w;
}

// gdb's breakpoints and watchpoints as the wake says, set again through the
// session (which knows them from then on).
void DebugServer::apply_stop_points(const Wake& wake) {
  // Cleared first because a copy still has the stop points gdb had when it was parked, not those
  // of now.
  session_.clear_stops();
  for (std::uint32_t i = 0; i < wake.stop_points; ++i) {
    const StopPoint& p = wake.points[i];
    if (p.length == 0) {
      session_.handle(fmt::format("Z1,{:x},2", p.address));
    } else {
      // In gdb's protocol Z2 is a write, Z3 a read and Z4 an access watchpoint, so the values of
      // Watch must run 0, 1, 2 in that order.
      session_.handle(fmt::format("Z{},{:x},{:x}", 2 + p.kind, p.address, p.length));
    }
  }
  break_on_ = wake.break_on;
}

// Parks a copy of the process at `here`. `stop` tells places gdb has seen from the periodic ones.
// An empty result means this is the process that goes on; a woken one means time has gone back to
// `here` in a copy.
DebugServer::Woken DebugServer::take_checkpoint(const Position& here, bool stop) {
  if (!stop) last_checkpoint_ = here.instructions;
  // Execution can leave this call more than once: now, in the running process, and later in the
  // copy when it is woken, with `wake` set.
  Parked parked = park(true, connection_ ? connection_->fd() : -1);
  if (parked.wake) return take_over(parked, here);
  // When no copy could be parked the run goes on, with one place fewer to go back to.
  if (parked.channel < 0) return {};
  checkpoints_.push_back(Checkpoint{here, parked.channel, stop});
  // The oldest of this kind goes when too many are kept.
  const std::size_t kept = static_cast<std::size_t>(
      std::count_if(checkpoints_.begin(), checkpoints_.end(), [stop](const Checkpoint& c) { return c.stop == stop; }));
  // The two kinds have separate limits, so a long series of single steps does not push out the
  // periodic checkpoints that reach far back.
  if (kept > (stop ? kStopsKept : kCheckpointsKept)) {
    const auto oldest =
        std::find_if(checkpoints_.begin(), checkpoints_.end(), [stop](const Checkpoint& c) { return c.stop == stop; });
    // A default Wake without a socket is what a copy gets when it is let go.
    wake(oldest->channel, Wake{}, -1);
    ::close(oldest->channel);
    checkpoints_.erase(oldest);
  }
  return {};
}

void DebugServer::drop_checkpoints() {
  for (const Checkpoint& c : checkpoints_) {
    wake(c.channel, Wake{}, -1);
    ::close(c.channel);
  }
  checkpoints_.clear();
}

void DebugServer::take_connection(const Parked& parked) {
  // forget() comes before reset(), whose destructor would otherwise close that number.
  if (connection_) connection_->forget();
  connection_.reset();
  if (parked.gdb_fd >= 0) {
    connection_.emplace(parked.gdb_fd);
    // A new Connection starts with acknowledgements on, but gdb may have turned them off since
    // this copy was parked.
    connection_->set_acks(parked.wake->acks);
  }
}

// In a copy woken from a checkpoint at `here`: the connection comes from the
// process that woke it; gdb is served here, or the replay starts.
DebugServer::Woken DebugServer::take_over(const Parked& parked, const Position& here) {
  take_connection(parked);
  const Wake& task = *parked.wake;
  // The place joins the list again, so it can serve a later trip back and a replay can refer to it
  // by index.
  checkpoints_.push_back(Checkpoint{here, parked.channel, true});
  // What was pending when the copy was parked belongs to a past gdb has left; what counts is that
  // gdb waits for a stop now.
  requests_ = 0;
  stop_owed_ = true;
  stepping_ = monitor_owed_ = false;
  run_until_.reset();
  core_.set_stepping(false);
  if (task.task == Wake::Task::kArrive) return Woken{true, arrive(task, parked_stop_)};
  replay_ = Replay{task, checkpoints_.size() - 1, -1, false};
  if (task.task == Wake::Task::kSearch) {
    apply_stop_points(task);
    // A breakpoint gdb has now would stop the core at this very place (a
    // forward run with it would have), or a watchpoint did.
    replay_->at_start = session_.breakpoints().contains(here.pc) ||
                        (parked_stop_.why == Stop::Why::kWatch && !session_.watches().empty());
  } else {
    // A plain run to a known place must not halt on the way; arrive() sets gdb's stop points
    // again.
    session_.clear_stops();
    break_on_ = task.break_on;
  }
  // The target may be this very place: a reverse step from instruction 1001 with a checkpoint at
  // 1000 needs no replay.
  if (const auto stop = replay_step(simchip::DebugStop{simchip::DebugStop::Why::kStep, here.pc}, here)) {
    return Woken{true, stop};
  }
  core_.stop_at_place(task.target.instructions, task.target.pc);
  return Woken{true, std::nullopt};
}

void DebugServer::hand_over(int channel, const Wake& w) {
  // _Exit does not flush stdio, so buffered output has to go out before. Returning at all means
  // the copy could not be woken, and callers then try the next one.
  std::fflush(nullptr);
  if (!wake(channel, w, connection_ ? connection_->fd() : -1)) return;
  std::_Exit(0);  // the copy goes on; this process has gone too far
}

// Tries the checkpoints from the newest to the oldest and returns only if none could take over.
void DebugServer::go_back(bool step, const Position& here) {
  // After a stepi the place before is kept: its copy takes over.
  if (step && stepped_from_) {
    for (auto c = checkpoints_.rbegin(); c != checkpoints_.rend(); ++c) {
      if (c->at == *stepped_from_) {
        hand_over(c->channel, gdb_side(Wake::Task::kArrive));
        break;
      }
    }
  }
  Wake w = gdb_side(step ? Wake::Task::kRunTo : Wake::Task::kSearch);
  // For a step only the instruction count is known, not the PC: from instruction 5000 the target
  // is 4999 at any PC. A search is bounded by the place gdb is at.
  w.target = step ? Position{here.instructions - 1, simchip::EmulatedCore::kAnyPc} : here;
  // Nothing lies before instruction 0, and the target computed above, wrapped round, must not be
  // used.
  if (step && here.instructions == 0) return;
  while (!checkpoints_.empty()) {
    const Checkpoint c = checkpoints_.back();
    // Stepping back to 4999 passes over a checkpoint at 5000 and wakes one at 4000, which replays
    // 999 instructions. A search takes the newest checkpoint that is not this place.
    const bool before = step ? c.at.instructions <= w.target.instructions : !(c.at == here);
    if (before) hand_over(c.channel, w);
    // At or after the place gdb is going to, or gone: none to go back from.
    ::close(c.channel);
    checkpoints_.pop_back();
  }
}

// A stop while replaying: nullopt while it goes on, the stop to tell gdb
// once it has arrived.
std::optional<Stop> DebugServer::replay_step(const simchip::DebugStop& core_stop, const Position& here) {
  // A copy, not a reference: arrive() resets replay_ and still reads the task afterwards.
  const Wake task = replay_->task;
  const bool any_pc = task.target.pc == simchip::EmulatedCore::kAnyPc;
  // A count beyond the target also ends the replay, so it cannot run on for good if the exact
  // place is missed.
  const bool reached = here == task.target || (any_pc && here.instructions == task.target.instructions) ||
                       here.instructions > task.target.instructions;
  if (task.task == Wake::Task::kRunTo) {
    if (!reached) return std::nullopt;
    return arrive(task, Stop{Stop::Why::kStep});
  }
  if (reached) {
    // The last stop point before where gdb was: the copy parked there, or
    // one in the stretch before this checkpoint, or the history's beginning.
    Wake w = task;
    w.task = Wake::Task::kArrive;
    // hand_over() returns only on failure, so these calls are a list of choices in order: the last
    // stop met, then the checkpoint itself, then earlier stretches.
    if (replay_->candidate >= 0) hand_over(replay_->candidate, w);
    if (replay_->at_start) hand_over(checkpoints_[replay_->checkpoint].channel, w);
    const Position start = checkpoints_[replay_->checkpoint].at;
    for (std::size_t i = replay_->checkpoint; i-- > 0;) {
      Wake earlier = task;
      // The earlier copy searches only up to where this stretch began. With checkpoints at 1000
      // and 2000 and gdb at 2500, the copy at 1000 looks between 1000 and 2000.
      earlier.target = start;
      hand_over(checkpoints_[i].channel, earlier);
    }
    // No stop point in any stretch: gdb is put at the checkpoint this replay started from and told
    // that the history begins there.
    w.history_begin = true;
    hand_over(checkpoints_[replay_->checkpoint].channel, w);
    return arrive(task, Stop{Stop::Why::kHistoryBegin});  // nothing to go back to: stay
  }
  if (core_stop.why != simchip::DebugStop::Why::kWatch && core_stop.why != simchip::DebugStop::Why::kBreakpoint) {
    return std::nullopt;
  }
  Stop stop{Stop::Why::kBreakpoint};
  if (core_stop.why == simchip::DebugStop::Why::kWatch) {
    Watch kind = core_stop.write ? Watch::kWrite : Watch::kRead;
    for (const auto& [address, length, w] : session_.watches()) {
      if (core_stop.data_address >= address && core_stop.data_address - address < length) kind = w;
    }
    stop = Stop{Stop::Why::kWatch, core_stop.data_address, kind};
  }
  // Each stop met may be the last before the target, which is known only at the end, so a copy is
  // parked here and the replay goes on.
  Parked parked = park(false, connection_ ? connection_->fd() : -1);
  if (parked.wake) {
    // The last stop point before where gdb was: gdb is to see this one.
    take_connection(parked);
    // The copy inherited the channel of the candidate before it, which the replaying process lets
    // go itself; cleared so that arrive() leaves it alone.
    replay_->candidate = -1;
    parked_stop_ = stop;
    return arrive(*parked.wake, stop);
  }
  // The newer stop replaces the older: with stops at 2100 and 2300 and a target of 2500, only the
  // copy at 2300 is kept.
  if (replay_->candidate >= 0) {
    wake(replay_->candidate, Wake{}, -1);
    ::close(replay_->candidate);
  }
  replay_->candidate = parked.channel;
  replay_->at_start = false;
  return std::nullopt;
}

// Ends the replay and makes this process the one gdb talks to: a leftover candidate is let go, the
// stop place and stepping are cleared, and gdb's stop points are restored. The result goes back to
// stopped(), which serves it.
Stop DebugServer::arrive(const Wake& wake, Stop stop) {
  if (replay_ && replay_->candidate >= 0) {
    gdb::wake(replay_->candidate, Wake{}, -1);
    ::close(replay_->candidate);
  }
  replay_.reset();
  core_.clear_stop_place();
  core_.set_stepping(false);
  apply_stop_points(wake);
  stop_owed_ = true;
  stepping_ = false;
  if (wake.history_begin) stop = Stop{Stop::Why::kHistoryBegin};
  // The next periodic checkpoint is counted from here.
  last_checkpoint_ = core_.instructions();
  return stop;
}

// ---- monitor commands ----------------------------------------------------------------------
std::string DebugServer::plant_text() const {
  const sim::Plant& plant = simulation_.plant();
  std::string text = fmt::format("tank {:.3f} l (the level lines read {}), key {}\n", sim::to_litres(plant.level()),
                                 plant.reading(), simulation_.key_pressed() ? "pressed" : "released");
  std::string lines = "lines:";
  for (const sim::PlantLine& line : sim::kPlantLines) {
    // The level on the pin; the list after this one shows what the plant acts on, which it holds
    // separately.
    lines += fmt::format(" {}={}", line.name, simulation_.line_value(line.pin) ? 1 : 0);
  }
  text += lines + "\n";
  std::string acting = "the plant acts on:";
  // Indexed by the value of sim::Actuator, so the order must match that enum.
  const char* names[] = {"pump", "coarse", "fine", "blowout", "lamp"};
  for (int a = 0; a < sim::kActuatorCount; ++a) {
    acting += fmt::format(" {} {}", names[a], plant.actuator(static_cast<sim::Actuator>(a)) ? "on" : "off");
  }
  return text + acting + "\n";
}

// Runs one monitor command. Most answer at once; run and reset return kMonitorRun, and serve()
// completes their answer at the next stop.
MonitorReply DebugServer::monitor(std::string_view text) {
  const auto parsed = parse_monitor(text);
  if (const auto* refusal = std::get_if<std::string>(&parsed)) return MonitorReply{*refusal};
  const MonitorCommand& command = std::get<MonitorCommand>(parsed);
  const sim::Ticks now = simulation_.now();
  if (std::holds_alternative<monitor::Help>(command)) return MonitorReply{std::string(monitor_help())};
  if (std::holds_alternative<monitor::Time>(command)) {
    return MonitorReply{fmt::format("virtual time {}, {} instructions executed\n", sim::format_time(now),
                                    core_.instructions())};
  }
  if (std::holds_alternative<monitor::Plant>(command)) return MonitorReply{plant_text()};
  if (const auto* act = std::get_if<monitor::Act>(&command)) {
    try {
      // The command becomes a scenario with one action at time 0, so it obeys the same syntax and
      // name lookup as a scenario. Errors from parsing or binding come back as text and the
      // session goes on.
      sim::Scenario scenario = sim::Scenario::parse("# needs: image\n0 " + act->line + "\n", "monitor");
      sim::bind_to_firmware(scenario, options_.image_path);
      for (const sim::Action& action : scenario.actions) simulation_.act_now(action);
    } catch (const std::exception& e) {
      return MonitorReply{std::string(e.what()) + "\n"};
    }
    changed_by_gdb_ = true;
    return MonitorReply{fmt::format("{} at {}\n", act->line, sim::format_time(now))};
  }
  if (const auto* run = std::get_if<monitor::Run>(&command)) {
    // Counted from now: at 2 s a run of 3 s ends at 5 s. on_sample() watches for it.
    run_until_ = now + run->length;
    monitor_note_ = fmt::format("ran from {}: ", sim::format_time(now));
    return MonitorReply{fmt::format("running to {} of virtual time\n", sim::format_time(*run_until_)),
                        Resume::kMonitorRun};
  }
  if (const auto* on = std::get_if<monitor::BreakOn>(&command)) {
    const std::uint8_t bit = break_bit(on->what);
    // For "pump", bit 0, switching on turns 0b100000 into 0b100001 and switching off turns it
    // back.
    break_on_ = on->on ? break_on_ | bit : break_on_ & ~bit;
  }
  // Setting a line and asking for the list both answer with the full list as it now stands.
  if (std::holds_alternative<monitor::BreakOn>(command) || std::holds_alternative<monitor::BreakOnList>(command)) {
    std::string list;
    for (const char* line : kBreakLines) {
      if (break_on_ & break_bit(line)) list += std::string(" ") + line;
    }
    if (break_on_ & kBreakOnExpect) list += " expect";
    return MonitorReply{"break-on:" + (list.empty() ? std::string(" nothing") : list) + "\n"};
  }
  // Reset: SYSRESETREQ written as the firmware would; the core restarts from
  // the vector table when the run goes on, and stops there.
  auto* chip = const_cast<simchip::Chip*>(simulation_.chip());
  // The processor ignores a write to AIRCR that lacks the key in its upper half, so key and reset
  // bit go in one word.
  chip->write(SCB_AIRCR, SCB_AIRCR_VECTKEY << SCB_AIRCR_VECTKEY_SHIFT | SCB_AIRCR_SYSRESETREQ, 4);
  changed_by_gdb_ = true;
  // Makes the core stop again once it is resumed, so gdb gets control back after the reset.
  request(kAfterReset);
  monitor_note_ = "system reset: ";
  return MonitorReply{"", Resume::kMonitorRun};
}

}  // namespace gdb
