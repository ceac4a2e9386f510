/*
 * Feeds packets of the GDB remote protocol to a session as plain text, without the $...#checksum
 * framing, and checks the answers. A session sits between an in-memory target, which holds
 * registers, RAM, breakpoints and watches, and a monitor callback that logs its commands. Tests
 * set the target's state, send a packet, then compare the reply or look into the target for the
 * effect. Those that only need the reply text go through reply(); those that check the resume
 * request or console output call handle() themselves. Each test gets a fresh fixture, so nothing
 * carries over between them.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sim/gdb/description.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/session.h"

namespace {

using gdb::Resume;

// A core with registers, 64 bytes of RAM at 0x20000000 and breakpoints
// allowed only in flash.
class FakeTarget : public gdb::Target {
 public:
  // at() throws on a number past the last register, so a session that passed one on unchecked
  // would fail the test instead of reading beyond the array.
  std::uint32_t read_register(unsigned n) const override { return registers.at(n); }
  void write_register(unsigned n, std::uint32_t value) override { registers.at(n) = value; }
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const override {
    // All or nothing: 4 bytes at 0x2000003E would end at 0x20000042, past the end of RAM at
    // 0x20000040, so none are copied.
    if (address < kRam || address + out.size() > kRam + ram.size()) return false;
    std::copy_n(ram.begin() + (address - kRam), out.size(), out.begin());
    return true;
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (address < kRam || address + bytes.size() > kRam + ram.size()) return false;
    std::copy(bytes.begin(), bytes.end(), ram.begin() + (address - kRam));
    return true;
  }
  bool set_breakpoint(std::uint32_t address, bool on) override {
    // The end is exclusive. RAM addresses fall outside this range, which gives the tests a
    // breakpoint the target refuses.
    if (address < 0x08000000 || address >= 0x08020000) return false;
    if (on) {
      // A set, so inserting an address twice keeps one entry and a single erase removes it.
      breakpoints.insert(address);
    } else {
      breakpoints.erase(address);
    }
    return true;
  }
  // Takes every address and length, so an error reply to a watch packet can only come from the
  // session's own checks. The kind is part of the key: removal must name the same address, length
  // and kind as the insertion.
  bool set_watch(std::uint32_t address, std::uint32_t length, gdb::Watch kind, bool on) override {
    const auto key = std::tuple{address, length, kind};
    if (on) {
      watches.insert(key);
    } else {
      watches.erase(key);
    }
    return true;
  }

  static constexpr std::uint32_t kRam = 0x20000000;
  std::array<std::uint32_t, gdb::kRegisterCount> registers{};
  std::array<std::uint8_t, 64> ram{};
  std::set<std::uint32_t> breakpoints;
  std::set<std::tuple<std::uint32_t, std::uint32_t, gdb::Watch>> watches;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : session(target, [this](std::string_view command) {
          // Logged before the reply is chosen, so the log also holds the command that asks for a
          // run.
          monitor_commands.emplace_back(command);
          if (command == "run 1s") return gdb::MonitorReply{"running\n", Resume::kMonitorRun};
          return gdb::MonitorReply{"said " + std::string(command) + "\n", Resume::kNone};
        }) {}

  std::string reply(std::string_view packet) { return session.handle(packet).packet.value_or("<none>"); }

  FakeTarget target;
  std::vector<std::string> monitor_commands;
  // Declared last, so it is built after the target and the command log it works with, and
  // destroyed before them.
  gdb::Session session;
};

TEST_F(SessionTest, registers_read_and_written_one_at_a_time_and_all_at_once) {
  target.registers[15] = 0x08000130;
  target.registers[16] = 0x01000000;
  target.registers[22] = 2;
  // Register numbers are hex (f is 15, p16 asks for 22) and values go in target byte order, low
  // byte first: 0x08000130 becomes 30 01 00 08.
  EXPECT_EQ(reply("pf"), "30010008");
  EXPECT_EQ(reply("p10"), "00000001");
  EXPECT_EQ(reply("p16"), "02000000");
  EXPECT_EQ(reply("p17"), "E01");  // past control
  const std::string all = reply("g");
  ASSERT_EQ(all.size(), gdb::kRegisterCount * 8);
  // Eight hex digits a register, so register 15 starts at character 120.
  EXPECT_EQ(all.substr(15 * 8, 8), "30010008");

  EXPECT_EQ(reply("P3=78563412"), "OK");
  EXPECT_EQ(target.registers[3], 0x12345678u);
  // Starting from the dump just read, only register 0 differs, so the pc must come through the
  // write unchanged.
  std::string changed = all;
  changed.replace(0, 8, "efbeadde");
  EXPECT_EQ(reply("G" + changed), "OK");
  EXPECT_EQ(target.registers[0], 0xDEADBEEFu);
  EXPECT_EQ(target.registers[15], 0x08000130u);
  EXPECT_EQ(reply("G" + changed.substr(8)), "E01");  // one register short
  EXPECT_EQ(reply("P3=zz"), "E01");
}

TEST_F(SessionTest, memory_read_written_in_hex_and_binary_and_refused_outside) {
  EXPECT_EQ(reply("M20000004,3:a1b2c3"), "OK");
  // The fourth byte was not written and is still the zero RAM starts with.
  EXPECT_EQ(reply("m20000004,4"), "a1b2c300");
  // X carries binary with '}' escapes: 0x7d ('}') is sent as "}]".
  EXPECT_EQ(reply("X20000000,2:}]A"), "OK");
  // The byte after '}' is XORed with 0x20: ']' is 0x5D and gives 0x7D. The length 2 counts decoded
  // bytes, not the three characters sent.
  EXPECT_EQ(target.ram[0], 0x7D);
  EXPECT_EQ(target.ram[1], 'A');
  // Well formed but refused by the target, hence E14; the E01 cases below fail in the packet
  // itself.
  EXPECT_EQ(reply("m30000000,4"), "E14");
  EXPECT_EQ(reply("M20000000,2:a1"), "E01");  // fewer bytes than the length says
  EXPECT_EQ(reply("m20000000"), "E01");
  EXPECT_EQ(reply("mzz,4"), "E01");
}

TEST_F(SessionTest, a_huge_read_length_is_cut_to_the_packet_size) {
  const gdb::Reply r = session.handle("m20000000,ffffffff");
  ASSERT_TRUE(r.packet);
  EXPECT_EQ(*r.packet, "E14");  // the fake has 64 bytes: the cut read still falls outside, but no 4 GiB buffer
}

TEST_F(SessionTest, breakpoints_and_watchpoints_go_to_the_target_and_all_leave_on_clear) {
  EXPECT_EQ(reply("Z0,8000131,2"), "OK");  // the Thumb bit is not part of the address
  EXPECT_EQ(reply("Z1,8000200,2"), "OK");
  EXPECT_EQ(reply("Z0,8000131,2"), "OK");  // again: still one
  // Z0 and Z1 end up in the same set; comparing it whole would also show an address stored with
  // its Thumb bit.
  EXPECT_EQ(target.breakpoints, (std::set<std::uint32_t>{0x08000130, 0x08000200}));
  EXPECT_EQ(reply("Z0,20000000,2"), "E0e");
  EXPECT_EQ(reply("Z2,40010c0c,4"), "OK");
  EXPECT_EQ(reply("Z3,20000010,1"), "OK");
  EXPECT_EQ(reply("Z4,20000020,2"), "OK");
  EXPECT_EQ(target.watches.size(), 3u);
  EXPECT_TRUE(target.watches.contains(std::tuple{0x40010C0Cu, 4u, gdb::Watch::kWrite}));
  EXPECT_TRUE(target.watches.contains(std::tuple{0x20000010u, 1u, gdb::Watch::kRead}));
  // The packet's kind and address pick the one to remove; the other breakpoint stays.
  EXPECT_EQ(reply("z1,8000200,2"), "OK");
  EXPECT_EQ(target.breakpoints, (std::set<std::uint32_t>{0x08000130}));
  EXPECT_EQ(reply("Z5,0,0"), "");  // not a kind this server has
  EXPECT_EQ(reply("Z2,20000000,0"), "E01");
  // A range whose end wraps past the top of the address space would watch nothing.
  EXPECT_EQ(reply("Z2,fffffffc,8"), "E01");
  // 0xFFFFFFFC + 4 is exactly 2^32, which wraps to 0 in 32 bits, so a range that ends right at the
  // top is refused too.
  EXPECT_EQ(reply("Z3,fffffffc,4"), "E01");
  EXPECT_EQ(reply("Z4,1,ffffffff"), "E01");
  // The refused requests left nothing behind in the target.
  EXPECT_EQ(target.watches.size(), 3u);
  // Ends at 0xFFFFFFF4, short of the top, so a high address alone is no reason to refuse.
  EXPECT_EQ(reply("Z3,fffffff0,4"), "OK");
  session.clear_stops();
  EXPECT_TRUE(target.breakpoints.empty());
  EXPECT_TRUE(target.watches.empty());
}

struct ResumeCase {
  const char* packet;
  Resume resume;
  bool replies;  // a reply now (else the stop reply comes when the core stops)
  // googletest finds this by argument-dependent lookup and names the packet in a failure instead
  // of dumping the struct's bytes.
  friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.packet; }
};

// SessionTest is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class ResumeCases : public SessionTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeCases, packet_says_what_the_run_does_next) {
  const gdb::Reply r = session.handle(GetParam().packet);
  EXPECT_EQ(r.resume, GetParam().resume);
  EXPECT_EQ(r.packet.has_value(), GetParam().replies);
}

// In "vCont;s:1;c" the step given for thread 1 decides, not the c after it. "k" gets no reply
// while "vKill" does, and actions that are not known are answered without resuming.
INSTANTIATE_TEST_SUITE_P(Packets, ResumeCases,
                         ::testing::Values(ResumeCase{"c", Resume::kContinue, false},
                                           ResumeCase{"s", Resume::kStep, false},
                                           ResumeCase{"C05", Resume::kContinue, false},
                                           ResumeCase{"vCont;c", Resume::kContinue, false},
                                           ResumeCase{"vCont;s:1;c", Resume::kStep, false},
                                           ResumeCase{"vCont;c:1", Resume::kContinue, false},
                                           ResumeCase{"bs", Resume::kReverseStep, false},
                                           ResumeCase{"bc", Resume::kReverseContinue, false},
                                           ResumeCase{"D", Resume::kDetach, true},
                                           ResumeCase{"D;1", Resume::kDetach, true},
                                           ResumeCase{"k", Resume::kKill, false},
                                           ResumeCase{"vKill;1", Resume::kKill, true},
                                           ResumeCase{"vCont?", Resume::kNone, true},
                                           ResumeCase{"vCont;x", Resume::kNone, true},
                                           ResumeCase{"bx", Resume::kNone, true}));

TEST_F(SessionTest, continue_at_an_address_moves_the_pc_first) {
  EXPECT_EQ(session.handle("c8000200").resume, Resume::kContinue);
  EXPECT_EQ(target.registers[15], 0x08000200u);
  // S carries a signal number first; the address follows the semicolon.
  EXPECT_EQ(session.handle("S05;8000300").resume, Resume::kStep);
  EXPECT_EQ(target.registers[15], 0x08000300u);
  EXPECT_EQ(reply("czz"), "E01");
}

TEST_F(SessionTest, stop_replies_say_why_with_pc_and_sp_and_are_kept_for_the_question) {
  target.registers[15] = 0x08000130;
  target.registers[13] = 0x20005000;
  EXPECT_EQ(reply("?"), "S05");  // before any stop: attached, halted
  // T, signal 05, then number:value pairs in hex: f is the pc (15) and d the sp (13), both low
  // byte first.
  EXPECT_EQ(session.stop_reply({gdb::Stop::Why::kBreakpoint}), "T05f:30010008;d:00500020;");
  EXPECT_EQ(reply("?"), "T05f:30010008;d:00500020;");
  EXPECT_EQ(session.stop_reply({gdb::Stop::Why::kInterrupt}).substr(0, 4), "T02f");
  // The watched address is written as a plain number, not byte-swapped like the registers. The 19
  // characters reach one into the register list here, as "watch" is a letter shorter than "rwatch"
  // and "awatch".
  EXPECT_EQ(session.stop_reply({gdb::Stop::Why::kWatch, 0x40010C0C, gdb::Watch::kWrite}).substr(0, 19),
            "T05watch:40010c0c;f");
  EXPECT_EQ(session.stop_reply({gdb::Stop::Why::kWatch, 0x20000010, gdb::Watch::kRead}).substr(0, 19),
            "T05rwatch:20000010;");
  EXPECT_EQ(session.stop_reply({gdb::Stop::Why::kWatch, 0x20000010, gdb::Watch::kAccess}).substr(0, 19),
            "T05awatch:20000010;");
  EXPECT_EQ(session.stop_reply({gdb::Stop::Why::kHistoryBegin}).substr(0, 19), "T05replaylog:begin;");
}

TEST_F(SessionTest, supported_features_name_the_documents_and_reverse_execution) {
  const std::string features = reply("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
  for (const char* feature : {"PacketSize=", "qXfer:features:read+", "qXfer:memory-map:read+", "ReverseStep+",
                              "ReverseContinue+", "QStartNoAckMode+"}) {
    EXPECT_NE(features.find(feature), std::string::npos) << feature;
  }
  // Offering the mode does not turn it on; only the client's request does.
  EXPECT_FALSE(session.no_ack());
  EXPECT_EQ(reply("QStartNoAckMode"), "OK");
  EXPECT_TRUE(session.no_ack());
}

TEST_F(SessionTest, documents_are_read_in_parts_until_the_last) {
  std::string whole;
  for (std::size_t offset = 0;; offset += 100) {
    char request[64];
    // Offset and length are hex: 64 is 100 bytes, the same as the loop's step. If the two
    // differed, the parts would overlap or leave gaps.
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,64", offset);
    const std::string r = reply(request);
    ASSERT_FALSE(r.empty());
    // The first character is a marker, not text: 'm' means more follows, 'l' that this was the
    // last part.
    whole += r.substr(1);
    if (r[0] == 'l') break;
    ASSERT_EQ(r[0], 'm');
  }
  EXPECT_EQ(whole, gdb::target_xml());
  for (const char* reg : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system", "\"xpsr\"", "\"msp\"", "\"psp\"",
                          "\"primask\"", "\"basepri\"", "\"faultmask\"", "\"control\""}) {
    EXPECT_NE(whole.find(reg), std::string::npos) << reg;
  }
  const std::string map = reply("qXfer:memory-map:read::0,4000");
  EXPECT_EQ(map[0], 'l');
  EXPECT_EQ(map.substr(1), gdb::memory_map_xml());
  EXPECT_EQ(reply("qXfer:features:read:other.xml:0,100"), "");
  // An offset past the end is a valid request for nothing: the last marker with no text.
  EXPECT_EQ(reply("qXfer:features:read:target.xml:ffffff,100"), "l");
  EXPECT_EQ(reply("qXfer:features:read:target.xml:zz"), "E01");
}

TEST_F(SessionTest, monitor_commands_are_hex_their_text_comes_back_as_console_output) {
  const gdb::Reply time = session.handle("qRcmd," + gdb::to_hex("time"));
  EXPECT_EQ(time.output, "O" + gdb::to_hex("said time\n"));
  EXPECT_EQ(time.packet, "OK");
  EXPECT_EQ(monitor_commands, std::vector<std::string>{"time"});
  // A command that runs the core answers OK when it stops.
  const gdb::Reply run = session.handle("qRcmd," + gdb::to_hex("run 1s"));
  EXPECT_EQ(run.resume, Resume::kMonitorRun);
  EXPECT_EQ(run.output, "O" + gdb::to_hex("running\n"));
  // No packet yet: an OK now would tell the client the command was over while the core still had
  // to run.
  EXPECT_FALSE(run.packet);
  // One hex digit does not make a whole byte.
  EXPECT_EQ(reply("qRcmd,7"), "E01");
}

TEST_F(SessionTest, questions_of_a_one_thread_target_and_unknown_packets) {
  EXPECT_EQ(reply("qAttached"), "1");
  // The thread list comes in parts: m1 names the only thread, and the follow-up answers l for the
  // end.
  EXPECT_EQ(reply("qfThreadInfo"), "m1");
  EXPECT_EQ(reply("qsThreadInfo"), "l");
  EXPECT_EQ(reply("Hg0"), "OK");
  EXPECT_EQ(reply("T1"), "OK");
  EXPECT_EQ(reply("vMustReplyEmpty"), "");
  EXPECT_EQ(reply("qTStatus"), "");
  EXPECT_EQ(reply("!"), "");
  EXPECT_EQ(reply(""), "");
}

}  // namespace
