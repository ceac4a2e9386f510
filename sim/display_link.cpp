/*
 * Carries traffic between the virtual display and the controller's receive line. Received bytes go
 * to the interpreter, and its answers join scenario bytes and bytes from outside in one queue.
 * From there next_piece() puts one piece at a time on the line, and the callback at the end of
 * each piece reports it and starts the next. Noise feeds the same queue from a callback that
 * schedules itself again. A chip must be attached before anything is sent or scheduled.
 */
#include "sim/display_link.h"

#include <algorithm>

#include "sim/display/protocol.h"

namespace sim {

// Only the addition changes the state; the mixing works on a copy. The state alone therefore fixes
// every later number, and digest() needs nothing else. Unsigned overflow wraps, as intended.
std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

// The names are string literals, so the views kept in fault events stay valid.
std::string_view fault_name(action::FaultKind kind) {
  switch (kind) {
    case action::FaultKind::silence: return "silence";
    case action::FaultKind::error_all: return "error";
    case action::FaultKind::noise: return "noise";
    case action::FaultKind::garbage: return "garbage";
    case action::FaultKind::overlong: return "overlong";
    case action::FaultKind::byte81: return "byte81";
  }
  return "";
}

}  // namespace

DisplayLink::DisplayLink(display::Project project, Reports reports)
    : display_(std::move(project)), reports_(std::move(reports)) {}

// The boot time is read here, so a later change of it does not move the frames. send_frames()
// checks outside_ again when they are due, which covers a hand-over in between.
void DisplayLink::power_on() {
  if (outside_) return;
  chip_->schedule(boot_, [this] { send_frames(display_.power_on(), 0); });
}

std::optional<Ticks> DisplayLink::unreported_since() const {
  std::optional<Ticks> since = piece_start_;
  // command_start_ means something only while the display holds bytes of an unfinished command;
  // otherwise it is left from an earlier one.
  if (display_.pending_bytes() > 0) since = std::min(since.value_or(command_start_), command_start_);
  return since;
}

std::size_t DisplayLink::bytes_held() const {
  std::size_t held = piece_bytes_;
  // The count is left out because those bytes do not exist yet: a waiting garbage entry of 1000
  // bytes adds 0 here, and 64 once its first piece is on the line.
  for (const Pending& p : queue_) held += p.head.size() + p.tail.size();
  return held;
}

// ---- from the controller -------------------------------------------------------
void DisplayLink::decide(const SerialByte& byte) {
  if (display_.take(byte.value, outcome_)) taken(byte);
}

void DisplayLink::taken(const SerialByte& byte) {
  if (outcome_.command) {
    command_.start = command_start_;
    command_.end = byte.end;
    command_.text.assign(*outcome_.command);
    reports_.command(command_, outcome_);
  }
  // Outside the test above, because a dropped command has no text to report but may still be
  // answered.
  if (!outcome_.frames.empty()) send_frames(outcome_.frames, delay_);  // mostly none: only failures are answered
}

// ---- scenario actions -------------------------------------------------------------
void DisplayLink::touch(std::string_view component, bool press) {
  try {
    send_frames(display_.touch(component, press), 0);
  } catch (const std::invalid_argument&) {
    // Not on the page shown now: the display ignores the touch.
  }
}

void DisplayLink::from_outside(std::vector<std::uint8_t> bytes) {
  // Goes straight to send(), since send_frames() puts out nothing once the display is outside.
  send(Pending{"display", std::move(bytes), 0, {}, {}});
}

void DisplayLink::inject(const std::vector<std::uint8_t>& bytes) { send(Pending{"inject", bytes, 0, {}, {}}); }

void DisplayLink::fault(const action::Fault& f) {
  std::int64_t amount = f.amount;
  switch (f.kind) {
    case action::FaultKind::silence: display_.faults().silent = f.on; break;
    case action::FaultKind::error_all:
      display_.faults().error_all = f.on ? std::optional<std::uint8_t>(f.code) : std::nullopt;
      amount = f.on ? f.code : 0;
      break;
    case action::FaultKind::noise:
      // More than the line carries would only pile up.
      noise_rate_ = f.on ? std::min<std::int64_t>(f.amount, baud_ / 10) : 0;
      // The event reports the rate in force, not the one asked for: at 9600 baud, at most 960
      // bytes per second.
      amount = noise_rate_;
      // Makes a noise callback that is already scheduled do nothing; without this, a second noise
      // action would leave two chains running.
      ++noise_generation_;
      schedule_noise();
      break;
    case action::FaultKind::garbage: send(Pending{"garbage", {}, f.amount, std::nullopt, {}}); break;
    case action::FaultKind::overlong:
      // With an amount of 100, the first piece is the head byte and 63 fill bytes, the second the
      // other 37 and the terminator.
      send(Pending{"overlong",
                   {display::code::string_data},
                   f.amount,
                   std::uint8_t{'A'},
                   {display::kTerminator.begin(), display::kTerminator.end()}});
      break;
    case action::FaultKind::byte81: send(Pending{"byte81", {}, f.amount, std::uint8_t{0x81}, {}}); break;
  }
  reports_.fault(FaultEvent{now(), fault_name(f.kind), f.on, f.on ? amount : 0});
}

void DisplayLink::set(const action::SetDisplay& setting) {
  switch (setting.field) {
    case action::DisplayField::delay: delay_ = static_cast<Ticks>(setting.value); break;
    case action::DisplayField::boot: boot_ = static_cast<Ticks>(setting.value); break;
    case action::DisplayField::baud: baud_ = static_cast<std::uint32_t>(setting.value); break;
  }
}

// ---- onto the line ------------------------------------------------------------------
void DisplayLink::send_frames(const std::vector<display::Bytes>& frames, Ticks delay) {
  if (outside_) return;
  for (const display::Bytes& f : frames) send(Pending{"display", f, 0, {}, {}}, delay);
}

void DisplayLink::send(Pending pending, Ticks delay) {
  // An empty entry, such as garbage with a count of 0, never reaches the queue.
  if (pending.size() == 0) return;
  if (delay == 0) {
    queue_.push_back(std::move(pending));
    next_piece();
  } else {
    // The entry joins the queue only when its delay is over, so bytes sent meanwhile without delay
    // go ahead of it.
    chip_->schedule(now() + delay, [this, p = std::move(pending)]() mutable {
      queue_.push_back(std::move(p));
      next_piece();
    });
  }
}

std::vector<std::uint8_t> DisplayLink::take_piece(Pending& p) {
  // Fixed bytes (a frame, an injection) go whole; made ones a chunk at a time.
  const std::size_t head = p.head.size();
  const std::size_t body_end = head + static_cast<std::size_t>(p.count);
  std::vector<std::uint8_t> piece;
  if (p.sent < head) {
    piece.assign(p.head.begin() + static_cast<std::ptrdiff_t>(p.sent), p.head.end());
    p.sent = head;
  }
  while (p.sent < body_end && piece.size() < kChunkBytes) {
    piece.push_back(p.fill ? *p.fill : static_cast<std::uint8_t>(random_.next()));
    ++p.sent;
  }
  if (p.sent >= body_end) {
    // The tail goes with the last chunk, so a piece can be longer than kChunkBytes.
    piece.insert(piece.end(), p.tail.begin(), p.tail.end());
    p.sent = p.size();
  }
  return piece;
}

void DisplayLink::next_piece() {
  if (line_busy_ || queue_.empty()) return;
  Pending& front = queue_.front();
  // Copied before the pop below, which ends the life of `front`.
  const std::string_view source = front.source;
  std::vector<std::uint8_t> piece = take_piece(front);
  if (front.sent >= front.size()) queue_.pop_front();
  // Rounded to the nearest tick. A byte takes ten bit times, so 64 bytes at 9600 baud last about
  // 67 ms. A new baud rate applies from the next piece.
  const Ticks bit = (kTicksPerSecond + baud_ / 2) / baud_;
  const Ticks start = now();
  const Ticks end = start + 10 * bit * piece.size();
  chip_->send_serial(number(Usart::display), piece, baud_);
  line_busy_ = true;
  piece_start_ = start;
  piece_bytes_ = piece.size();
  // Reported once its last byte has reached the chip: what is still on the
  // line when the run ends is no frame of the run.
  chip_->schedule(end, [this, event = FrameEvent{start, end, std::move(piece), source}] {
    // Must be cleared before next_piece(), which returns at once while the line is busy.
    line_busy_ = false;
    piece_start_.reset();
    piece_bytes_ = 0;
    reports_.frame(event);
    next_piece();
  });
}

void DisplayLink::schedule_noise() {
  if (noise_rate_ <= 0) return;
  const Ticks mean = kTicksPerSecond / static_cast<Ticks>(noise_rate_);
  // Between 1 and 2 * mean ticks, so the average is close to the mean and the next byte is always
  // at a later tick.
  const Ticks interval = 1 + random_.below(2 * mean);
  const std::uint64_t generation = noise_generation_;
  chip_->schedule(now() + interval, [this, generation] {
    if (generation != noise_generation_) return;
    send(Pending{"noise", {static_cast<std::uint8_t>(random_.next())}, 0, {}, {}});
    schedule_noise();
  });
}

void DisplayLink::digest(simchip::StateHash& hash) const {
  display_.digest(hash);
  hash.value(command_.start);
  hash.value(outside_);
  hash.value(delay_);
  hash.value(boot_);
  hash.value(baud_);
  random_.digest(hash);
  hash.value(noise_rate_);
  hash.value(noise_generation_);
  hash.value(queue_.size());
  for (const Pending& p : queue_) {
    hash.text(p.source);
    hash.values(std::span<const std::uint8_t>(p.head));
    hash.value(p.count);
    // Hashed beside the value so that random bytes (no fill) differ from a fill of 0.
    hash.value(p.fill.has_value());
    hash.value(p.fill.value_or(0));
    hash.values(std::span<const std::uint8_t>(p.tail));
    hash.value(p.sent);
  }
  hash.value(line_busy_);
  hash.value(piece_start_.has_value());
  hash.value(piece_start_.value_or(0));
  hash.value(piece_bytes_);
  hash.value(command_start_);
}

}  // namespace sim
