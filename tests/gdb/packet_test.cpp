/*
 * Checks the framing of the GDB remote protocol, where a packet is $, the data, # and two hex
 * digits holding the sum of the data bytes modulo 256. A PacketReader turns a run of bytes into a
 * list of packets, interrupts and refusals, and frame builds what it reads. Data comes out of the
 * reader still escaped, so a receiver calls unescape on it afterwards.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/gdb/packet.h"

namespace {

using gdb::PacketReader;
using gdb::Received;

struct ReadCase {
  const char* name;
  std::string bytes;
  // One entry for everything received, whereas data has entries for good packets only and so may
  // be shorter.
  std::vector<Received::Kind> kinds;
  std::vector<std::string> data;  // of the packets, in order
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderCases, bytes_give_the_packets_interrupts_and_refusals) {
  const ReadCase& c = GetParam();
  PacketReader reader;
  const std::vector<Received> got = reader.take_all(c.bytes);
  // Fatal on a mismatch, because the loop below indexes kinds by the position in got.
  ASSERT_EQ(got.size(), c.kinds.size());
  std::vector<std::string> data;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, c.kinds[i]) << i;
    if (got[i].kind == Received::Kind::kPacket) data.push_back(got[i].data);
  }
  EXPECT_EQ(data, c.data);
}

using K = Received::Kind;
// The checksums can be worked by hand: "qC" is 0x71 + 0x43 = 0xB4, and "a\x03" is 0x61 + 0x03 =
// 0x64, which shows that byte 3 counts as data inside a packet. After a second $ the sum starts
// afresh, so 67 covers the g alone.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReaderCases,
    ::testing::Values(
        ReadCase{"one_packet", "$g#67", {K::kPacket}, {"g"}},
        ReadCase{"acks_and_noise_between_packets_are_ignored", "+-xx$?#3f+", {K::kPacket}, {"?"}},
        ReadCase{"upper_case_checksum", "$qC#B4", {K::kPacket}, {"qC"}},
        ReadCase{"bad_checksum_is_refused", "$g#68", {K::kBadPacket}, {}},
        ReadCase{"checksum_not_hex_is_refused", "$g#zz", {K::kBadPacket}, {}},
        ReadCase{"interrupt_between_packets", "\x03$c#63", {K::kInterrupt, K::kPacket}, {"c"}},
        ReadCase{"interrupt_byte_inside_a_packet_is_data", std::string("$a\x03#64"), {K::kPacket}, {"a\x03"}},
        ReadCase{"a_packet_begun_again_drops_the_cut_one", "$m0,4$g#67", {K::kPacket}, {"g"}},
        ReadCase{"empty_packet", "$#00", {K::kPacket}, {""}},
        ReadCase{"cut_off_at_the_end_gives_nothing_yet", "$m20000000,4#", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Packets, a_packet_longer_than_the_limit_is_refused_and_the_next_one_read) {
  PacketReader reader;
  const std::string huge(gdb::kMaxPacket + 10, 'A');
  std::uint8_t sum = 0;
  // The checksum is made correct so that the length is the only ground for refusal.
  for (const char c : huge) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  char check[3];
  std::snprintf(check, sizeof check, "%02x", sum);
  const std::vector<Received> got = reader.take_all("$" + huge + "#" + check + "$g#67");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, K::kBadPacket);
  EXPECT_EQ(got[1].data, "g");
}

TEST(Packets, framing_escapes_what_the_protocol_reserves_and_reads_back) {
  const std::string data = "a#b$c}d*e";
  const std::string framed = gdb::frame(data);
  // An escaped byte becomes } and the byte XOR 0x20: # (0x23) turns into 0x03, and } (0x7D) into
  // ]. The literal is split because b, c and e are hex digits and would be drawn into the \x
  // escape before them. The 14 characters stop short of the # and checksum.
  EXPECT_EQ(framed.substr(0, 14), "$a}\x03" "b}\x04" "c}]d}\x0a" "e");
  PacketReader reader;
  const auto got = reader.take_all(framed);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].kind, K::kPacket);
  EXPECT_EQ(gdb::unescape(got[0].data), data);
}

TEST(Packets, unescape_refuses_a_lone_escape_at_the_end) { EXPECT_FALSE(gdb::unescape("ab}")); }

TEST(Packets, hex_helpers_read_what_they_write_and_refuse_the_rest) {
  // The length is given because the string starts with a zero byte, which would otherwise end it
  // at once.
  EXPECT_EQ(gdb::to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(gdb::from_hex("00ff10"), std::string("\x00\xff\x10", 3));
  EXPECT_FALSE(gdb::from_hex("0"));
  EXPECT_FALSE(gdb::from_hex("0g"));
  // Lowest byte first, as a little-endian target holds the word: 0x08000131 is 31 01 00 08.
  EXPECT_EQ(gdb::le32_hex(0x08000131), "31010008");
  EXPECT_EQ(gdb::parse_le32_hex("31010008"), 0x08000131u);
  EXPECT_FALSE(gdb::parse_le32_hex("310100"));
  EXPECT_EQ(gdb::parse_hex("20000000"), 0x20000000u);
  EXPECT_FALSE(gdb::parse_hex(""));
  // These are 17 digits, one more than 64 bits can hold.
  EXPECT_FALSE(gdb::parse_hex("11112222333344445"));
}

}  // namespace
