/*
 * Turns the controller's byte stream into commands, and commands into answer frames and state
 * changes. Bytes that merely extend a command are stored by join(); the rest reach take_any(),
 * which detects the terminator or an over-long text and hands a finished command to carry_out().
 * That passes reads to get() and component assignments to assign(), both working on the current
 * page of project_. Return codes go through answer(), which filters them by bkcmd_, whereas data
 * that was asked for is sent whatever bkcmd_ says.
 */
#include "sim/display/interpreter.h"

#include <stdexcept>

#include "sim/display/commands.h"
#include "sim/display/protocol.h"
#include "sim/text_util.h"

namespace sim::display {

namespace {

// An empty text is not a number, so "page " with nothing after it is looked up as a name.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The number `s` writes in decimal digits alone, if it is at most `limit`.
std::optional<std::int64_t> number_up_to(std::string_view s, std::int64_t limit) {
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Since value is at most limit before each step, the multiplication stays small. With limit
    // 100, "1000" passes 1, 10 and 100 and is refused at 1000; "007" gives 7, and a sign is
    // refused.
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;  // also keeps a long one from overflowing
  }
  return value;
}

}  // namespace

Interpreter::Interpreter(Project project) : project_(std::move(project)) {
  // The first page listed is the one shown at the start, whatever its id.
  if (project_.pages.empty()) throw std::invalid_argument("display project without pages");
  page_ = project_.pages.front().id;
}

Bytes Interpreter::frame(std::uint8_t code, std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(payload.size() + 4);
  out.push_back(code);
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), kTerminator.begin(), kTerminator.end());
  return out;
}

std::vector<Bytes> Interpreter::power_on() const {
  if (faults_.silent) return {};
  const std::uint8_t zeros[2] = {0, 0};
  return {frame(code::startup, zeros), frame(code::ready)};
}

bool Interpreter::take_any(std::uint8_t byte, Outcome& out) {
  // After an over-long command, everything up to its terminator is dropped.
  if (discarding_) {
    // Any other byte breaks the run, so only three 0xFF in succession end the dropping. Until then
    // join_limit_ is 0, which makes join() refuse each byte so that it arrives here.
    terminator_run_ = byte == kTerminatorByte ? terminator_run_ + 1 : 0;
    if (terminator_run_ == 3) {
      discarding_ = false;
      join_limit_ = kMaxCommand;
      terminator_run_ = 0;
    }
    return false;
  }
  // The array has kMaxCommand + 3 places, which 1024 bytes of text and their terminator fill
  // exactly. The length test below drops a longer text before another byte could be written past
  // the end.
  pending_[pending_size_++] = byte;
  const std::size_t n = pending_size_;
  if (n >= 3 && pending_[n - 1] == kTerminatorByte && pending_[n - 2] == kTerminatorByte &&
      pending_[n - 3] == kTerminatorByte) {
    // Into the room `out` has from the commands before.
    if (!out.command) out.command.emplace();
    out.command->assign(reinterpret_cast<const char*>(pending_.data()), n - 3);
    pending_size_ = 0;
    // Counted before it is carried out, so an empty or failing command counts too. Over-long
    // commands and those given to run() do not.
    ++commands_;
    // The view passed here points into out.command, so carry_out() must not reset or change that
    // string while it works.
    carry_out(*out.command, out);
    return true;
  }
  // The text (without the terminator bytes that may have begun) is too long:
  // the command is dropped with one overflow report.
  if (n <= kMaxCommand) return false;
  // Up to two 0xFF at the end may begin a terminator and are not counted as text: 1024 bytes of
  // text and two 0xFF give n = 1026, and 1026 - 2 still fits.
  std::size_t trailing = 0;
  while (trailing < n && trailing < 2 && pending_[n - 1 - trailing] == kTerminatorByte) ++trailing;
  if (n - trailing <= kMaxCommand) return false;
  pending_size_ = 0;
  discarding_ = true;
  join_limit_ = 0;
  terminator_run_ = static_cast<int>(trailing);
  // With no command set, a caller can tell a dropped command from a completed one, although both
  // return true.
  out.command.reset();
  out.frames.clear();
  out.changes.clear();
  if (!faults_.silent) out.frames.push_back(frame(code::serial_overflow));
  return true;
}

std::vector<Bytes> Interpreter::receive(std::span<const std::uint8_t> bytes) {
  std::vector<Bytes> out;
  for (std::uint8_t b : bytes) {
    // The loop's reference to the frames member keeps the whole temporary Outcome alive until the
    // loop ends, so the frames can be moved out.
    for (Bytes& f : take(b).frames) out.push_back(std::move(f));
  }
  return out;
}

void Interpreter::answer(std::uint8_t return_code, Outcome& out) const {
  if (faults_.silent) return;
  const bool is_success = return_code == code::success;
  // Level 0 reports nothing, 1 only success, 2 only failures and 3 both.
  const bool wanted = is_success ? (bkcmd_ == 1 || bkcmd_ == 3) : (bkcmd_ == 2 || bkcmd_ == 3);
  if (wanted) out.frames.push_back(frame(return_code));
}

// Dereferenced without a test: page_ must name an existing page. The constructor and the page
// command keep this by taking the id from a page they found.
const Page& Interpreter::page() const { return *project_.page(page_); }

Page& Interpreter::current_page() { return *project_.page(page_); }

const Component* Interpreter::component(std::string_view name) const { return page().find(name); }

// The frames and changes of `out` cleared (their room kept), its command left.
void Interpreter::carry_out(std::string_view command, Outcome& out) {
  out.frames.clear();
  out.changes.clear();
  if (faults_.error_all) {
    if (!faults_.silent) out.frames.push_back(frame(*faults_.error_all));
    return;
  }
  if (command == command::kSendMe) {
    const std::uint8_t id[1] = {page_};
    if (!faults_.silent) out.frames.push_back(frame(code::current_page, id));
    return;
  }
  if (command.starts_with(command::kGet)) {
    get(command.substr(command::kGet.size()), out);
    return;
  }
  if (command.starts_with(command::kPage)) {
    const std::string_view arg = command.substr(command::kPage.size());
    const Page* target = nullptr;
    // An argument of digits alone is an id and is not tried as a name. An id without a page leaves
    // target null, which is answered as an invalid page.
    if (is_digits(arg)) {
      const auto id = parse_int(arg);
      if (id && *id <= 255) target = project_.page(static_cast<std::uint8_t>(*id));
    } else {
      for (const Page& p : project_.pages) {
        // The search goes on after a match, so of several pages with the same name the last is
        // taken.
        if (p.name == arg) target = &p;
      }
    }
    if (target == nullptr) {
      answer(code::invalid_page, out);
      return;
    }
    // Compared before page_ is overwritten, so choosing the page already shown succeeds without a
    // change. The components of the page left behind keep their values, as they live in project_.
    if (page_ != target->id) out.changes.push_back({Change::What::page, ""});
    page_ = target->id;
    answer(code::success, out);
    return;
  }
  // Only the first '=' splits, so a text value may hold more of them, and the dot is sought in the
  // target alone.
  const std::size_t eq = command.find('=');
  if (eq != std::string_view::npos) {
    const std::string_view target = command.substr(0, eq);
    const std::string_view value = command.substr(eq + 1);
    if (target == command::kBkcmd) {
      const auto level = number_up_to(value, 3);
      if (!level) {
        answer(code::assignment_failed, out);
        return;
      }
      if (bkcmd_ != *level) out.changes.push_back({Change::What::bkcmd, ""});
      // Set before answering, so the new level decides about its own answer: going from 2 to 3
      // reports success, going from 3 to 2 sends nothing.
      bkcmd_ = static_cast<int>(*level);
      answer(code::success, out);
      return;
    }
    if (const std::size_t dot = target.find('.'); dot != std::string_view::npos) {
      assign(target.substr(0, dot), target.substr(dot + 1), value, out);
      return;
    }
  }
  answer(code::invalid_instruction, out);
}

void Interpreter::assign(std::string_view name, std::string_view attribute, std::string_view value, Outcome& out) {
  Component* c = current_page().find(name);
  if (c == nullptr) return answer(code::invalid_variable, out);
  if (attribute == "val" && c->has_val()) {
    const auto n = number_up_to(value, 100);
    if (!n) return answer(code::assignment_failed, out);
    if (c->val != *n) out.changes.push_back({Change::What::val, c->name});
    c->val = *n;
    return answer(code::success, out);
  }
  if (attribute == "txt" && c->has_txt()) {
    const auto inner = unquote(value);
    if (!inner) return answer(code::assignment_failed, out);
    // Cut before the comparison, so a text that differs only beyond maxl bytes records no change.
    // The cut is not an error: with maxl 3, "hello" is kept as "hel" and answered with success.
    const std::string_view text = inner->substr(0, c->maxl);
    if (c->txt != text) {
      out.changes.push_back({Change::What::txt, c->name});
      c->txt.assign(text);  // in the room of the text before
    }
    return answer(code::success, out);
  }
  answer(code::invalid_variable, out);
}

void Interpreter::get(std::string_view target, Outcome& out) {
  const std::size_t dot = target.find('.');
  if (dot == std::string_view::npos) return answer(code::invalid_variable, out);
  const Component* c = page().find(target.substr(0, dot));
  const std::string_view attribute = target.substr(dot + 1);
  if (c == nullptr) return answer(code::invalid_variable, out);
  // A readable attribute ends here without a frame while silent. The failures below need no such
  // test because answer() makes it.
  if (faults_.silent) {
    if ((attribute == "txt" && c->has_txt()) || (attribute == "val" && c->has_val())) return;
  }
  if (attribute == "txt" && c->has_txt()) {
    const std::span<const std::uint8_t> text{reinterpret_cast<const std::uint8_t*>(c->txt.data()), c->txt.size()};
    out.frames.push_back(frame(code::string_data, text));
    return;
  }
  if (attribute == "val" && c->has_val()) {
    const auto v = static_cast<std::uint32_t>(c->val);
    // Lowest byte first: 50 is sent as 71 32 00 00 00 FF FF FF.
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    out.frames.push_back(frame(code::numeric_data, le));
    return;
  }
  answer(code::invalid_variable, out);
}

std::vector<Bytes> Interpreter::touch(std::string_view name, bool press) const {
  const Component* c = page().find(name);
  // Checked before the silent fault, so a wrong name throws even when no frame would be sent.
  if (c == nullptr) {
    throw std::invalid_argument("page " + std::to_string(page_) + " has no component '" + std::string(name) + "'");
  }
  if (faults_.silent) return {};
  const std::uint8_t payload[3] = {page_, c->id, press ? kTouchPress : kTouchRelease};
  return {frame(code::touch_event, payload)};
}

void Interpreter::digest(simchip::StateHash& hash) const {
  for (const Page& page : project_.pages) {
    for (const Component& c : page.components) {
      hash.value(c.val);
      hash.text(c.txt);
    }
  }
  hash.value(page_);
  hash.value(bkcmd_);
  hash.value(faults_.silent);
  // Hashed apart from the code itself, because no fault and a fault with code 0 would otherwise
  // give the same value.
  hash.value(faults_.error_all.has_value());
  hash.value(faults_.error_all.value_or(0));
  // Only the bytes in use: what earlier commands left beyond pending_size_ has no effect on later
  // behaviour and must not alter the digest.
  hash.bytes(pending_.data(), pending_size_);
  hash.value(discarding_);
  hash.value(join_limit_);
  hash.value(terminator_run_);
  hash.value(commands_);
}

}  // namespace sim::display
