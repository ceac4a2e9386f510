/*
 * Answers gdb's packets one at a time while the core is stopped. Session::handle picks a handler
 * by the first character, and each handler returns a Reply: the data to send, plus a Resume that
 * tells the caller whether and how the run moves on. Nothing here runs the core; after a run the
 * caller passes the reason to stop_reply, whose text is kept for later status queries. The two
 * sets of stops hold what the target has accepted, so they change only along with it.
 */
#include "sim/gdb/session.h"

#include <charconv>
#include <vector>

#include "sim/gdb/description.h"
#include "sim/gdb/packet.h"

namespace gdb {

namespace {

// An empty packet is still sent, and tells gdb that the request is not supported. A Reply with
// std::nullopt differs: nothing is sent for now.
const Reply kEmpty{std::string(), Resume::kNone};
const Reply kOk{std::string("OK"), Resume::kNone};

// Only the low eight bits of the code are used, always as two digits: 0x14 gives "E14" and 1 gives
// "E01".
Reply error(int code) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return Reply{std::string{'E', kDigits[(code >> 4) & 0xF], kDigits[code & 0xF]}, Resume::kNone};
}

// "ADDR,LEN" (both hex), the rest after a ':' if `rest` is asked for.
struct Range {
  std::uint32_t address;
  std::uint32_t length;
  std::string_view rest;
};

// For "20000000,4:01020304" with `with_rest` this gives address 0x20000000, length 4 and rest
// "01020304". The length is cut at the colon before it is parsed, and both numbers are checked
// against 32 bits before the casts, which would otherwise drop high bits silently. `rest` is a
// view into `text`, so it must not outlive the packet.
std::optional<Range> parse_range(std::string_view text, bool with_rest) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view length = text.substr(comma + 1);
  std::string_view rest;
  if (with_rest) {
    const std::size_t colon = length.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    rest = length.substr(colon + 1);
    length = length.substr(0, colon);
  }
  const auto a = parse_hex(text.substr(0, comma));
  const auto n = parse_hex(length);
  if (!a || !n || *a > 0xFFFFFFFFu || *n > 0xFFFFFFFFu) return std::nullopt;
  return Range{static_cast<std::uint32_t>(*a), static_cast<std::uint32_t>(*n), rest};
}

// Longest memory read answered at once: the packet size holds twice as many hex digits.
constexpr std::uint32_t kMaxRead = kMaxPacket / 2 - 16;

}  // namespace

std::string Session::console_output(std::string_view text) { return "O" + to_hex(text); }

// The target is told first, because the sets are what says which stops to take out; emptying them
// earlier would leave those stops in the core.
void Session::clear_stops() {
  for (const std::uint32_t address : breakpoints_) target_.set_breakpoint(address, false);
  for (const auto& [address, length, kind] : watches_) target_.set_watch(address, length, kind, false);
  breakpoints_.clear();
  watches_.clear();
}

// Reads the registers from the target, so call it once the core has stopped and before anything
// moves it. A write watchpoint hit at 0x20000010 gives "T05watch:20000010;", followed by the PC as
// register "f" and the SP as register "d", since register numbers are in hex.
std::string Session::stop_reply(const Stop& stop) {
  std::string reply;
  switch (stop.why) {
    case Stop::Why::kInterrupt: reply = "T02"; break;
    case Stop::Why::kHistoryBegin: reply = "T05replaylog:begin;"; break;
    case Stop::Why::kHistoryEnd: reply = "T05replaylog:end;"; break;
    case Stop::Why::kWatch: {
      const char* name = stop.watch == Watch::kWrite ? "watch" : stop.watch == Watch::kRead ? "rwatch" : "awatch";
      char address[16];
      // std::to_chars writes no terminating zero, so the text is taken up to the returned end. A
      // 32-bit address needs at most 8 of the 16 characters.
      const auto end = std::to_chars(address, address + sizeof address, stop.data_address, 16).ptr;
      reply = "T05" + std::string(name) + ":" + std::string(address, end) + ";";
      break;
    }
    case Stop::Why::kBreakpoint:
    case Stop::Why::kStep: reply = "T05"; break;
  }
  // The PC and SP save gdb a round trip.
  for (const unsigned n : {kPc, kSp}) {
    char number[4];
    const auto end = std::to_chars(number, number + sizeof number, n, 16).ptr;
    reply += std::string(number, end) + ":" + le32_hex(target_.read_register(n)) + ";";
  }
  last_stop_ = reply;
  return reply;
}

// The empty packet is answered before packet[0] is read, so the handlers called below can count on
// at least one character.
Reply Session::handle(std::string_view packet) {
  if (packet.empty()) return kEmpty;
  switch (packet[0]) {
    case '?': return Reply{last_stop_, Resume::kNone};
    case 'q':
    case 'Q': return query(packet);
    case 'g':
    case 'G':
    case 'p':
    case 'P': return registers_packet(packet);
    case 'm':
    case 'M':
    case 'X': return memory_packet(packet);
    case 'Z': return stop_point(packet.substr(1), true);
    case 'z': return stop_point(packet.substr(1), false);
    case 'c':
    case 'C':
    case 's':
    case 'S':
    case 'v': return resume_packet(packet);
    case 'b':
      // No packet goes out now: gdb takes the stop reply after the move as the answer.
      if (packet == "bs") return Reply{std::nullopt, Resume::kReverseStep};
      if (packet == "bc") return Reply{std::nullopt, Resume::kReverseContinue};
      return kEmpty;
    case 'H': return kOk;  // one thread: every thread is it
    case 'T': return packet == "T1" ? kOk : error(1);
    case 'D': return Reply{std::string("OK"), Resume::kDetach};
    case 'k': return Reply{std::nullopt, Resume::kKill};
    default: return kEmpty;
  }
}

Reply Session::query(std::string_view packet) {
  if (packet.starts_with("qSupported")) {
    return Reply{"PacketSize=" + std::to_string(kMaxPacket) +
                     ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;ReverseStep+;ReverseContinue+;"
                     "vContSupported+",
                 Resume::kNone};
  }
  if (packet == "QStartNoAckMode") {
    no_ack_ = true;
    return kOk;
  }
  if (packet.starts_with("qXfer:")) {
    std::string_view rest = packet.substr(6);
    std::string_view document;
    if (rest.starts_with("features:read:target.xml:")) {
      document = target_xml();
      // 25, like the 17 below, is the length of the prefix just matched, and must change with it.
      // What is left is "OFFSET,LENGTH", which parse_range reads as if the offset were an address.
      rest.remove_prefix(25);
    } else if (rest.starts_with("memory-map:read::")) {
      document = memory_map_xml();
      rest.remove_prefix(17);
    } else {
      return kEmpty;
    }
    const auto range = parse_range(rest, false);
    if (!range) return error(1);
    return Reply{xfer_part(document, range->address, range->length), Resume::kNone};
  }
  if (packet.starts_with("qRcmd,")) {
    const auto command = from_hex(packet.substr(6));
    if (!command) return error(1);
    MonitorReply reply = monitor_(*command);
    // The text goes first as console output; the reply proper is OK (or,
    // for a command that runs the core, comes when it stops).
    std::optional<std::string> output;
    if (!reply.text.empty()) output = console_output(reply.text);
    if (reply.resume == Resume::kMonitorRun) return Reply{std::nullopt, Resume::kMonitorRun, output};
    return Reply{std::string("OK"), Resume::kNone, output};
  }
  if (packet == "qAttached") return Reply{std::string("1"), Resume::kNone};
  if (packet == "qC") return Reply{std::string("QC1"), Resume::kNone};
  if (packet == "qfThreadInfo") return Reply{std::string("m1"), Resume::kNone};
  if (packet == "qsThreadInfo") return Reply{std::string("l"), Resume::kNone};
  if (packet.starts_with("qSymbol")) return kOk;
  return kEmpty;
}

Reply Session::registers_packet(std::string_view packet) {
  switch (packet[0]) {
    case 'g': {
      std::string all;
      for (unsigned n = 0; n < kRegisterCount; ++n) all += le32_hex(target_.read_register(n));
      return Reply{all, Resume::kNone};
    }
    // All values are parsed before the first one is written, so a malformed packet leaves every
    // register as it was. The data must be exactly 23 * 8 = 184 digits.
    case 'G': {
      const std::string_view values = packet.substr(1);
      if (values.size() != kRegisterCount * 8) return error(1);
      std::vector<std::uint32_t> parsed;
      for (unsigned n = 0; n < kRegisterCount; ++n) {
        const auto v = parse_le32_hex(values.substr(n * 8, 8));
        if (!v) return error(1);
        parsed.push_back(*v);
      }
      for (unsigned n = 0; n < kRegisterCount; ++n) target_.write_register(n, parsed[n]);
      return kOk;
    }
    case 'p': {
      const auto n = parse_hex(packet.substr(1));
      // The bound is checked on the parsed number before the cast, so the target is asked only for
      // registers 0 to 22.
      if (!n || *n >= kRegisterCount) return error(1);
      return Reply{le32_hex(target_.read_register(static_cast<unsigned>(*n))), Resume::kNone};
    }
    default: {  // P n=value
      const std::size_t equals = packet.find('=');
      if (equals == std::string_view::npos) return error(1);
      const auto n = parse_hex(packet.substr(1, equals - 1));
      const auto v = parse_le32_hex(packet.substr(equals + 1));
      if (!n || *n >= kRegisterCount || !v) return error(1);
      target_.write_register(static_cast<unsigned>(*n), *v);
      return kOk;
    }
  }
}

Reply Session::memory_packet(std::string_view packet) {
  const char kind = packet[0];
  const auto range = parse_range(packet.substr(1), kind != 'm');
  if (!range) return error(1);
  if (kind == 'm') {
    // A longer request is cut, not refused: gdb accepts fewer bytes than it asked for. The cut
    // also bounds the buffer allocated next.
    const std::uint32_t length = std::min(range->length, kMaxRead);
    std::vector<std::uint8_t> bytes(length);
    if (!target_.read_memory(range->address, bytes)) return error(0x14);
    return Reply{to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), Resume::kNone};
  }
  // M carries two hex digits a byte, X raw bytes with escapes. The length in the packet counts
  // decoded bytes, so it is compared after decoding, and a mismatch writes nothing.
  const auto data = kind == 'M' ? from_hex(range->rest) : unescape(range->rest);
  if (!data || data->size() != range->length) return error(1);
  const auto* first = reinterpret_cast<const std::uint8_t*>(data->data());
  if (!target_.write_memory(range->address, std::span(first, data->size()))) return error(0x14);
  return kOk;
}

// The set is changed only after the target has agreed, so a refusal leaves it as it was. A
// watchpoint at 0xFFFFFFFC may be 3 bytes long; with 4 its end would wrap to 0, and it is refused.
Reply Session::stop_point(std::string_view packet, bool insert) {
  // TYPE,ADDR,KIND (a breakpoint's kind, a watchpoint's length).
  if (packet.size() < 2 || packet[1] != ',') return error(1);
  const char type = packet[0];
  const auto range = parse_range(packet.substr(2), false);
  if (!range) return error(1);
  if (type == '0' || type == '1') {
    // Bit 0 is dropped on insertion and removal alike, so 0x08000101 and 0x08000100 name the same
    // breakpoint.
    const std::uint32_t address = range->address & ~1u;
    // Equal means there is nothing to do: inserting one that is set, or removing one that is not.
    // Both are answered OK without calling the target.
    if (insert == breakpoints_.contains(address)) return kOk;  // gdb may insert one twice
    if (!target_.set_breakpoint(address, insert)) return error(0x0e);
    if (insert) {
      breakpoints_.insert(address);
    } else {
      breakpoints_.erase(address);
    }
    return kOk;
  }
  if (type < '2' || type > '4') return kEmpty;
  const Watch kind = type == '2' ? Watch::kWrite : type == '3' ? Watch::kRead : Watch::kAccess;
  // The core compares the watched bytes as [address, address + length): the
  // end must be a 32-bit address too.
  if (range->length == 0 || range->length > 0xFFFFFFFFu - range->address) return error(1);
  // All three values make the key: the same address with another length or kind is a separate
  // watchpoint, and a removal must name the same three.
  const auto key = std::tuple{range->address, range->length, kind};
  if (insert == watches_.contains(key)) return kOk;
  if (!target_.set_watch(range->address, range->length, kind, insert)) return error(0x0e);
  if (insert) {
    watches_.insert(key);
  } else {
    watches_.erase(key);
  }
  return kOk;
}

// The order of the tests matters: the known v packets come before the general 'v' answer, and past
// that only c, C, s and S are left, whose address can then be parsed.
Reply Session::resume_packet(std::string_view packet) {
  if (packet == "vMustReplyEmpty") return kEmpty;
  if (packet == "vCont?") return Reply{std::string("vCont;c;C;s;S;t"), Resume::kNone};
  if (packet.starts_with("vKill")) return Reply{std::string("OK"), Resume::kKill};
  if (packet.starts_with("vCont;")) {
    // One thread: its action is the first one named.
    const char action = packet.size() > 6 ? packet[6] : '\0';
    // In "vCont;s:1;c" the first action is s, so the core steps and the c after it is not looked
    // at.
    if (action == 'c' || action == 'C') return Reply{std::nullopt, Resume::kContinue};
    if (action == 's' || action == 'S') return Reply{std::nullopt, Resume::kStep};
    // The core is already stopped while a packet is served, so the last stop reply is the answer.
    if (action == 't') return Reply{last_stop_, Resume::kNone};
    return error(1);
  }
  if (packet[0] == 'v') return kEmpty;
  // c [ADDR], s [ADDR], C SIG[;ADDR], S SIG[;ADDR]: a signal means nothing to this core.
  std::string_view address = packet.substr(1);
  if (packet[0] == 'C' || packet[0] == 'S') {
    const std::size_t semicolon = address.find(';');
    // "C05;8000100" leaves "8000100", while "C05" leaves nothing, which means resuming at the
    // current PC.
    address = semicolon == std::string_view::npos ? std::string_view() : address.substr(semicolon + 1);
  }
  if (!address.empty()) {
    const auto a = parse_hex(address);
    if (!a || *a > 0xFFFFFFFFu) return error(1);
    // Reply has no field for an address, so the PC is set here, before the caller resumes. An
    // unreadable address has returned an error by now, and the core stays stopped.
    target_.write_register(kPc, static_cast<std::uint32_t>(*a));
  }
  const bool step = packet[0] == 's' || packet[0] == 'S';
  return Reply{std::nullopt, step ? Resume::kStep : Resume::kContinue};
}

}  // namespace gdb
