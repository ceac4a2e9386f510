/*
 * Feeds arbitrary bytes to the packet reader and passes each packet it completes to one session,
 * whose replies must survive framing and reading back. The session acts on a fake core that notes
 * out-of-range register use and zero-length watches instead of stopping at once. After each packet
 * that note is picked up, and an error ends the run and is returned; an empty string means the
 * checks held.
 */
#include "tests/fuzz/gdb_packet_harness.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "sim/gdb/monitor.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/session.h"

namespace fuzz {

namespace {

// Registers and 256 bytes of RAM at 0x20000000; anything else refused.
class SmallCore : public gdb::Target {
 public:
  std::uint32_t read_register(unsigned n) const override {
    if (n >= registers_.size()) bad_ = "a read of register " + std::to_string(n);
    return n < registers_.size() ? registers_[n] : 0;
  }
  void write_register(unsigned n, std::uint32_t value) override {
    if (n >= registers_.size()) {
      bad_ = "a write of register " + std::to_string(n);
      return;
    }
    registers_[n] = value;
  }
  // A refused range is a legal outcome here and leaves no note in bad_, unlike a register number
  // out of range.
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const override {
    if (!inside(address, out.size())) return false;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ram_[address - kRam + i];
    return true;
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (!inside(address, bytes.size())) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) ram_[address - kRam + i] = bytes[i];
    return true;
  }
  bool set_breakpoint(std::uint32_t, bool) override { return true; }
  bool set_watch(std::uint32_t, std::uint32_t length, gdb::Watch, bool) override {
    if (length == 0) bad_ = "a watch of no bytes";
    return true;
  }
  const std::string& bad() const { return bad_; }

 private:
  static constexpr std::uint32_t kRam = 0x20000000;
  // Comparing offsets avoids overflow of address + size. At 0x200000FC the offset is 252, so 4
  // bytes fit and 5 do not; the check against 256 comes first so that the subtraction after it
  // cannot wrap.
  static bool inside(std::uint32_t address, std::size_t size) {
    return address >= kRam && address - kRam <= 256 && size <= 256 - (address - kRam);
  }
  std::array<std::uint32_t, gdb::kRegisterCount> registers_{};
  std::array<std::uint8_t, 256> ram_{};
  mutable std::string bad_;
};

// Returns an empty string when the framed reply reads as exactly one packet whose unescaped data
// equals the original.
std::string check_reply(const std::string& data) {
  gdb::PacketReader reader;
  const auto back = reader.take_all(gdb::frame(data));
  if (back.size() != 1 || back[0].kind != gdb::Received::Kind::kPacket) return "a reply that does not read back";
  if (gdb::unescape(back[0].data) != data) return "a reply that reads back changed";
  return "";
}

}  // namespace

std::string run_gdb_packets(std::span<const std::uint8_t> bytes) {
  SmallCore core;
  gdb::Session session(core, [](std::string_view text) {
    const auto parsed = gdb::parse_monitor(text);
    // Monitor commands are only parsed here, not carried out: a refusal is answered with its own
    // text, anything else with ok.
    if (const auto* refusal = std::get_if<std::string>(&parsed)) return gdb::MonitorReply{*refusal};
    return gdb::MonitorReply{"ok\n"};
  });
  gdb::PacketReader reader;
  std::string error;
  for (const std::uint8_t byte : bytes) {
    const auto received = reader.take(byte);
    if (!received || received->kind != gdb::Received::Kind::kPacket) continue;
    if (received->data.size() > gdb::kMaxPacket) error = "a packet longer than the limit was taken";
    const gdb::Reply reply = session.handle(received->data);
    for (const auto& packet : {reply.output, reply.packet}) {
      if (packet && error.empty()) error = check_reply(*packet);
      if (packet && packet->size() > 2 * gdb::kMaxPacket) error = "a reply of " + std::to_string(packet->size()) + " bytes";
    }
    if (error.empty()) error = core.bad();
    if (!error.empty()) break;
  }
  if (!error.empty()) std::fprintf(stderr, "gdb_packets: %s\n", error.c_str());
  return error;
}

}  // namespace fuzz
