/*
 * Runs the firmware on a simulated chip in a forked child, plays the display, plant and operator
 * around it, and returns the event log to the parent as text through a pipe. Bytes the firmware
 * sends on the display port go to the display interpreter, whose answers are sent back, and are
 * also gathered into commands that move the plant on, pass by pass. A hostile run adds a second
 * chain of callbacks on the same chip clock: fault, resynchronisation, probe, and the next fault,
 * which first checks the probe. Each chain schedules its own next step, so it has one step
 * outstanding at a time.
 */
#include "tests/reliability/soak.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>
#include <sstream>

#include "display/NexHardware.h"
#include "sim/display/commands.h"
#include "sim/display/interpreter.h"
#include "platform/host/native_core.h"
#include "sim/firmware_entry.h"
#include "sim/wiring.h"

namespace soak {

namespace {

using simchip::Pin;
using simchip::Ticks;

constexpr const auto& kLevelLines = sim::kLevelPins;
constexpr Pin kKey = sim::kKeyPin;
constexpr Pin kCoarse = sim::actuator_pin(sim::Actuator::coarse);
constexpr Pin kFine = sim::actuator_pin(sim::Actuator::fine);
constexpr std::uint32_t kDisplayBaud = sim::serial_port(sim::Usart::display).baud;
constexpr int kDisplayPort = sim::number(sim::Usart::display);
constexpr int kConsolePort = sim::number(sim::Usart::console);
constexpr int kCoarseLitres = 3;
constexpr int kFineLitres = 1;
constexpr int kMaxLevel = 127;
// Ends a fill that does not reach the target. With the coarse valve open throughout, 37 passes
// give 111 litres; with the fine valve alone, 40 passes give only 40.
constexpr int kMaxPassesPerCycle = 40;
constexpr Ticks kFirstPress = simchip::from_ms(500);
constexpr Ticks kPressAfterBlowOut = simchip::from_ms(250);
// Longest cycle: 40 fill passes of about 120 ms and a 3.1 s blow-out.
constexpr Ticks kCycleBound = simchip::from_ms(9000);
constexpr std::uint8_t kUnknownComponent = 0x63;
// Longest time the controller's loop takes no frame: a blow-out with after-run.
constexpr Ticks kLoopHeld = simchip::from_ms(3500);
// Time for the link to take a queue full of complete frames, one a pass
// (33 passes of up to 120 ms), with a blow-out among them.
constexpr Ticks kDrain = simchip::from_ms(8000);
// More junk than the receive queue holds, so that it fills whatever it held.
constexpr std::size_t kJunk = 250;

// The chip holds this object as its observer and the scheduled callbacks capture its address, so
// it must stay in place for the whole run.
class Run : private simchip::ChipObserver {
 public:
  explicit Run(const Options& options)
      : options_(options), chip_({.crystal_present = options.crystal}), random_(options.seed) {
    chip_.add_observer(this);
    set_level(0);
    set_key(false);
    for (const auto& frame : display_.power_on()) send(frame);
    chip_.schedule(kFirstPress, [this] { start_cycle(); });
    if (options_.hostile) chip_.schedule(simchip::from_ms(2000), [this] { fault(); });
  }

  // The time limit is the first press plus one bound per cycle: 50 cycles give 0.5 s + 50 * 9 s =
  // 450.5 s of chip time.
  Result go() {
    try {
      simchip::run_native(chip_, firmware_main, kFirstPress + kCycleBound * static_cast<Ticks>(options_.cycles));
    } catch (const std::exception& e) {
      result_.error = e.what();
    }
    // An error already noted, such as a missed probe, is kept, since the missing cycles may only
    // be its consequence.
    if (result_.error.empty() && result_.cycles_done != options_.cycles) {
      result_.error = "only " + std::to_string(result_.cycles_done) + " cycles completed";
    }
    result_.handler_ticks = chip_.handler_ticks();
    result_.display_baud = chip_.serial_baud(kDisplayPort);
    result_.console_baud = chip_.serial_baud(kConsolePort);
    return result_;
  }

 private:
  void record(std::string what) { result_.events.push_back({chip_.now(), std::move(what)}); }

  void send(const std::vector<std::uint8_t>& bytes) {
    // Silence holds back everything bound for the controller, the interpreter's own answers
    // included, and those bytes are not counted.
    if (display_.faults().silent) return;
    result_.bytes_to_controller += bytes.size();
    chip_.send_serial(kDisplayPort, bytes, kDisplayBaud);
  }

  // ---- plant and operator ----------------------------------------------
  void set_level(int litres) {
    level_ = std::min(litres, kMaxLevel);
    for (std::size_t bit = 0; bit < kLevelLines.size(); ++bit) {
      const bool low = (level_ >> bit) & 1;
      if (line_low_[bit] == low && known_) continue;
      line_low_[bit] = low;
      chip_.drive(kLevelLines[bit], !low);
      record("in " + kLevelLines[bit].name() + (low ? " 0" : " 1"));
    }
    known_ = true;
  }

  void set_key(bool pressed) {
    key_ = pressed;
    chip_.drive(kKey, !pressed);
    record("in " + kKey.name() + (pressed ? " 0" : " 1"));
  }

  void start_cycle() {
    passes_ = 0;
    in_cycle_ = true;
    // The tank is emptied before the key goes down, so the new fill starts from level 0.
    set_level(0);
    set_key(true);
  }

  void on_command(const std::string& text) {
    record("cmd " + text);
    // Commands outside a cycle are still recorded, but they neither move the plant nor count as
    // passes.
    if (!in_cycle_) return;
    if (key_ && text.starts_with(sim::display::command::kLevelBar)) {
      ++passes_;
      // The coarse valve decides when both are open: 3 litres, not 4. A pass with both shut adds
      // nothing but still counts towards the limit.
      const int added = coarse_ ? kCoarseLitres : fine_ ? kFineLitres : 0;
      set_level(level_ + added);
      if (level_ >= options_.target_level || passes_ >= kMaxPassesPerCycle) set_key(false);
    } else if (!key_ && text == sim::display::command::kBlowOutLampOff) {
      in_cycle_ = false;
      // The last cycle schedules no further press; the plant then stays idle until the time limit.
      if (++result_.cycles_done < options_.cycles) {
        chip_.schedule(chip_.now() + kPressAfterBlowOut, [this] { start_cycle(); });
      }
    }
  }

  // ---- the hostile display ------------------------------------------------
  std::uint8_t random_byte() { return static_cast<std::uint8_t>(random_() & 0xFF); }
  // Both ends are included: random_in(10, 60) takes the remainder by 51, 0 to 50, and adds 10.
  int random_in(int low, int high) {
    return low + static_cast<int>(random_() % static_cast<std::uint64_t>(high - low + 1));
  }

  void fault() {
    // The previous probe is judged before last_fault_ is overwritten, so that a failure message
    // names the fault that came before that probe.
    check_probe();
    ++result_.faults;
    std::vector<std::uint8_t> bytes;
    Ticks resync_after = simchip::from_ms(300);
    last_fault_ = static_cast<int>(random_() % 6);
    switch (last_fault_) {
      case 0:  // a burst of line noise
        for (int i = random_in(10, 60); i > 0; --i) bytes.push_back(random_byte());
        break;
      case 1:  // an over-long string frame
        bytes.push_back(0x70);
        bytes.insert(bytes.end(), static_cast<std::size_t>(random_in(100, 200)), 'x');
        bytes.insert(bytes.end(), 3, 0xFF);
        break;
      case 2:  // bytes of value 0x81, alone and inside a frame
        bytes.insert(bytes.end(), static_cast<std::size_t>(random_in(1, 20)), 0x81);
        bytes.insert(bytes.end(), {0x71, 0x81, 0x81, 0x81, 0x81, 0xFF, 0xFF, 0xFF});
        break;
      case 3:  // an error storm: every command answered with an error
        // This fault sends no bytes of its own: the interpreter's answers carry the error code
        // until resync() clears it.
        display_.faults().error_all = kStormCode;
        resync_after = simchip::from_ms(random_in(500, 3000));
        break;
      case 4:  // touch events for components that do not exist
        for (int i = random_in(1, 5); i > 0; --i) {
          // The low bit of i alternates press and release; five events run 1, 0, 1, 0, 1.
          bytes.insert(bytes.end(), {0x65, 0x00, kUnknownComponent, static_cast<std::uint8_t>(i & 1), 0xFF, 0xFF, 0xFF});
        }
        break;
      default:  // silence
        display_.faults().silent = true;
        resync_after = simchip::from_ms(random_in(500, 3000));
        break;
    }
    send(bytes);
    // Each fault leads to one resync and that to one next fault, so faults never overlap. After a
    // burst of bytes the gap is 0.3 + 8 + 3.5 + 3.5 s and then 3.5 to 5.5 s, about 19 to 21 s in
    // all.
    chip_.schedule(chip_.now() + resync_after, [this] { resync(); });
  }

  // Junk to fill the receive queue: the link drops a full queue that holds no
  // frame, at its next pass, which may come after a blow-out. A terminator
  // then closes whatever junk came after the drop (or, finding the queue
  // nearly full, fills it and is dropped with it), and the probe follows.
  void resync() {
    display_.faults().error_all.reset();
    // Silence must end before the junk and the probe go out, or send() would drop them.
    display_.faults().silent = false;
    // First the link takes what the fault left complete in its queue.
    chip_.schedule(chip_.now() + kDrain, [this] {
      send(std::vector<std::uint8_t>(kJunk, 'Z'));
      chip_.schedule(chip_.now() + kLoopHeld, [this] {
        send({0xFF, 0xFF, 0xFF});
        chip_.schedule(chip_.now() + kLoopHeld, [this] {
          // The codes are taken in turn, so neighbouring probes differ and a code left over from
          // the last probe cannot pass for this one. The storm's code is not in the list either.
          probe_ = kProbeCodes[static_cast<std::size_t>(result_.probes_sent) % kProbeCodes.size()];
          send({probe_, 0xFF, 0xFF, 0xFF});
          ++result_.probes_sent;
          probe_pending_ = true;
          chip_.schedule(chip_.now() + kLoopHeld + simchip::from_ms(static_cast<std::uint64_t>(random_in(0, 2000))),
                         [this] { fault(); });
        });
      });
    });
  }

  void check_probe() {
    if (!probe_pending_) return;
    // Cleared at once so that a probe is counted a single time; before the first fault none is
    // pending.
    probe_pending_ = false;
    ++result_.probes_checked;
    if (nex_lasterr == probe_) {
      ++result_.probes_taken;
    } else if (result_.error.empty()) {
      result_.error = "probe " + std::to_string(result_.probes_sent) + " (code " + std::to_string(probe_) +
                      ") was not taken after fault " + std::to_string(last_fault_) + ": nex_lasterr is " +
                      std::to_string(nex_lasterr);
    }
  }

  // ---- chip observer -----------------------------------------------------------
  void on_serial_tx(int usart, const simchip::SerialByte& byte) override {
    if (usart == kConsolePort) {
      result_.console.push_back(static_cast<char>(byte.value));
      return;
    }
    if (usart != kDisplayPort) return;
    // The interpreter sees the byte first, so its answer is sent before the plant reacts to the
    // same command.
    for (const auto& frame : display_.receive(byte.value)) send(frame);
    if (byte.value == 0xFF) {
      if (++terminator_ == 3) {
        on_command(text_);
        text_.clear();
        terminator_ = 0;
      }
    } else {
      text_.push_back(static_cast<char>(byte.value));
    }
  }

  void on_output(Pin pin, bool level, Ticks) override {
    record("pin " + pin.name() + (level ? " 1" : " 0"));
    if (pin == kCoarse) coarse_ = level;
    if (pin == kFine) fine_ = level;
  }

  static constexpr std::uint8_t kStormCode = 0x1A;
  static constexpr std::array<std::uint8_t, 6> kProbeCodes = {0x02, 0x03, 0x1B, 0x1C, 0x1E, 0x23};

  Options options_;
  simchip::Chip chip_;
  sim::display::Interpreter display_;
  // Drawn from only by the fault chain, so the seed has no effect on a quiet run.
  std::mt19937_64 random_;
  Result result_;
  std::string text_;
  int terminator_ = 0;
  int level_ = 0;
  std::array<bool, sim::kLevelBits> line_low_{};
  bool known_ = false;
  bool key_ = false;
  bool coarse_ = false;
  bool fine_ = false;
  bool in_cycle_ = false;
  int passes_ = 0;
  std::uint8_t probe_ = 0;
  bool probe_pending_ = false;
  int last_fault_ = -1;
};

// The child writes its result as lines; the parent reads them back.
void write_result(const Result& r, int fd) {
  std::ostringstream out;
  out << "cycles " << r.cycles_done << "\nfaults " << r.faults << "\nprobes_sent " << r.probes_sent
      << "\nprobes_taken " << r.probes_taken << "\nbytes " << r.bytes_to_controller << "\nhandler "
      << r.handler_ticks << "\ndisplay_baud " << r.display_baud << "\nconsole_baud " << r.console_baud
      << "\n";
  out << "probes_checked " << r.probes_checked << "\n";
  // The length goes first because console text may contain line ends; the reader takes exactly
  // that many bytes.
  out << "console " << r.console.size() << " " << r.console << "\n";
  out << "error " << r.error << "\n";
  for (const Event& e : r.events) out << "event " << e.at << " " << e.what << "\n";
  const std::string text = out.str();
  // A pipe may take only part of the text at a time, so writing goes on from where it stopped.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Fields that do not appear keep their defaults, so a cut-off text can look like a run without an
// error; run() relies on the child's exit status for that.
Result read_result(const std::string& text) {
  Result r;
  std::istringstream in(text);
  std::string key;
  while (in >> key) {
    if (key == "event") {
      Event e;
      in >> e.at;
      // Takes the single blank after the time, so that the rest of the line is the event's text
      // unchanged.
      in.get();
      std::getline(in, e.what);
      r.events.push_back(std::move(e));
    } else if (key == "console") {
      std::size_t n = 0;
      in >> n;
      in.get();
      r.console.resize(n);
      in.read(r.console.data(), static_cast<std::streamsize>(n));
    } else if (key == "error") {
      in.get();
      std::getline(in, r.error);
    } else if (key == "cycles") {
      in >> r.cycles_done;
    } else if (key == "faults") {
      in >> r.faults;
    } else if (key == "probes_sent") {
      in >> r.probes_sent;
    } else if (key == "probes_checked") {
      in >> r.probes_checked;
    } else if (key == "probes_taken") {
      in >> r.probes_taken;
    } else if (key == "bytes") {
      in >> r.bytes_to_controller;
    } else if (key == "handler") {
      in >> r.handler_ticks;
    } else if (key == "display_baud") {
      in >> r.display_baud;
    } else if (key == "console_baud") {
      in >> r.console_baud;
    }
  }
  return r;
}

}  // namespace

Result run(const Options& options) {
  int pipe_fds[2];
  Result failed;
  if (::pipe(pipe_fds) != 0) {
    failed.error = "pipe failed";
    return failed;
  }
  // Empties the stdio buffers before they are copied, so the child cannot print the parent's
  // pending output a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    failed.error = "fork failed";
    return failed;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The firmware's global state changes only in the child's copy of memory, so each run starts
    // from the parent's state.
    Run run(options);
    write_result(run.go(), pipe_fds[1]);
    ::close(pipe_fds[1]);
    // Leaves without the exit handlers and static destructors inherited from the parent process.
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[1 << 16];
  // Reading until end of file has to come before waitpid: a child with more text than the pipe
  // holds would block in write and never exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result result = read_result(text);
  // A signal or a non-zero exit replaces whatever error was read, since the text may then be
  // incomplete.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.error = "the soak run crashed";
  return result;
}

}  // namespace soak
