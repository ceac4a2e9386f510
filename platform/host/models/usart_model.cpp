/*
 * Turns register accesses of one USART into timed serial bytes and an interrupt request. A byte
 * written to DR enters the shift register through start_shift(), and shifted_out() hands it to the
 * observers a frame later, then starts the next byte or sets TC. In the other direction send()
 * queues bytes on the receive line and receive() samples each at its end. Both directions meet in
 * sr_, so a change of its flags or of the enables is followed by update_request(). CR1 and CR2
 * change through set_control(), which keeps the request mask and frame length in step with them.
 */
#include "usart_model.h"

#include <algorithm>
#include <string>

namespace simchip {

namespace {

// GTPR is the last register, so its offset from base 0 plus its four bytes is the size of the
// block.
constexpr std::uint32_t kBlockSize = USART_GTPR(0) + 4;  // SR .. GTPR

}  // namespace

UsartModel::UsartModel(const ModelContext& context, const UsartWiring& wiring)
    : wiring_(wiring),
      scheduler_(context.scheduler),
      source_(context.scheduler.add_source()),
      clocks_(context.clocks),
      observers_(context.observers) {
  line_.connect(context.exceptions, wiring_.irq);
  // The bus is compared as well as the bit, because the same bit on the other bus says nothing
  // about this USART. The callback keeps `this`, so the model must live as long as the clock tree
  // may call it.
  context.clocks.on_reset_asserted([this](ApbBus bus, std::uint32_t bits) {
    if (bus == wiring_.bus && (bits & wiring_.reset_bit)) reset();
  });
}

std::vector<AddressWindow> UsartModel::windows() {
  // The quick read stands in for read() at SR, so both must check the clock and set sr_read_
  // alike.
  return {{wiring_.base, wiring_.base + kBlockSize, kWidth16 | kWidth32, source_,
           quick_read_of<&UsartModel::read_sr>(*this, USART_SR(wiring_.base))}};
}

std::uint32_t UsartModel::read(std::uint32_t address, int width, Access access) {
  require_clock(address, access);
  const std::uint32_t base = wiring_.base;
  if (address == USART_SR(base)) {
    if (access == Access::kBus) sr_read_ = true;
    return sr_;
  }
  if (address == USART_DR(base)) {
    if (access == Access::kPeek) return rdr_;
    sr_ &= static_cast<std::uint16_t>(~USART_SR_RXNE);
    // Without an SR read since the last DR read, the error and IDLE flags stay set, though RXNE
    // has already gone.
    if (sr_read_) {
      sr_ &= static_cast<std::uint16_t>(
          ~(USART_SR_ORE | USART_SR_FE | USART_SR_NE | USART_SR_PE | USART_SR_IDLE));
    }
    sr_read_ = false;
    update_request();
    return rdr_;
  }
  if (address == USART_BRR(base)) return brr_;
  if (address == USART_CR1(base)) return cr1_;
  if (address == USART_CR2(base)) return cr2_;
  if (address == USART_CR3(base)) return cr3_;
  if (address == USART_GTPR(base)) return gtpr_;
  unmapped("read", address, width);  // the reserved upper half of a register
}

void UsartModel::write_any(std::uint32_t address, std::uint32_t value, int width) {
  require_clock(address, Access::kBus);
  const auto v = static_cast<std::uint16_t>(value);
  const std::uint32_t base = wiring_.base;
  if (address == USART_SR(base)) {  // RXNE, TC (and LBD, CTS) clear when written 0
    constexpr std::uint16_t kClearable = USART_SR_RXNE | USART_SR_TC | USART_SR_LBD | USART_SR_CTS;
    // A 1 in v keeps a flag, and the inverted mask keeps those outside it: writing 0 clears all
    // four, writing ~RXNE clears RXNE alone, and TXE cannot be changed here.
    sr_ = static_cast<std::uint16_t>(sr_ & (~kClearable | v));
  } else if (address == USART_DR(base)) {
    write_dr(v);
  } else if (address == USART_BRR(base)) {
    brr_ = v;
    timing_for_ = kNoTiming;
  } else if (address == USART_CR1(base)) {
    set_control(static_cast<std::uint16_t>(v & USART_CR1_WRITABLE), cr2_);
  } else if (address == USART_CR2(base)) {
    set_control(cr1_, static_cast<std::uint16_t>(v & USART_CR2_WRITABLE));
  } else if (address == USART_CR3(base)) {
    cr3_ = v & USART_CR3_WRITABLE;
  } else if (address == USART_GTPR(base)) {
    gtpr_ = v;
  } else {
    unmapped("write", address, width);  // the reserved upper half of a register
  }
  update_request();
}

std::uint32_t UsartModel::bit_write_base(std::uint32_t word) {
  // Going through read() would set sr_read_, and a later DR read would then clear error flags the
  // firmware never looked at.
  if (word == USART_SR(wiring_.base)) return sr_;
  if (word == USART_DR(wiring_.base)) throw BusFault("bit-band write to USART data register " + hex(word));
  return read(word, 4, Access::kBus);
}

// The flags each interrupt enable lets through, none while the USART is off;
// the length of a frame in half bits: start, data (8 or 9), stop (0.5 to 2).
void UsartModel::set_control(std::uint16_t cr1, std::uint16_t cr2) {
  cr1_ = cr1;
  cr2_ = cr2;
  timing_for_ = kNoTiming;
  request_flags_ = 0;
  if (cr1_ & USART_CR1_UE) {
    // ORE shares RXNE's enable. FE, NE and PE are in no mask here, so they raise no request by
    // themselves.
    if (cr1_ & USART_CR1_RXNEIE) request_flags_ |= USART_SR_RXNE | USART_SR_ORE;
    if (cr1_ & USART_CR1_TXEIE) request_flags_ |= USART_SR_TXE;
    if (cr1_ & USART_CR1_TCIE) request_flags_ |= USART_SR_TC;
    if (cr1_ & USART_CR1_IDLEIE) request_flags_ |= USART_SR_IDLE;
  }
  // Indexed by the STOP field: 0 is one stop bit, 1 a half, 2 two, 3 one and a half. With 8 data
  // bits and STOP 3 a frame is 2 * (1 + 8) + 3 = 21 half bits.
  static constexpr Ticks kStopHalfBits[4] = {2, 1, 4, 3};
  const Ticks data = (cr1_ & USART_CR1_M) ? 9 : 8;
  frame_half_bits_ = 2 * (1 + data) + kStopHalfBits[(cr2_ & USART_CR2_STOP) >> USART_CR2_STOP_SHIFT];
}

void UsartModel::reset() {
  sr_ = USART_SR_RESET;
  rdr_ = tdr_ = brr_ = cr3_ = gtpr_ = 0;
  // Clears the request mask and the kept timing too, so update_request() below releases the line.
  set_control(0, 0);
  sr_read_ = false;
  shifting_ = false;
  transmitter_stopped_ = false;
  ++generation_;
  update_request();
}

double UsartModel::baud() const {
  if (!(cr1_ & USART_CR1_UE) || brr_ == 0) return 0.0;
  // BRR divides the bus clock directly: 72 MHz with BRR 625 gives 115200.
  return static_cast<double>(clocks_.bus_hz(wiring_.bus)) / brr_;
}

void UsartModel::no_baud_rate() const {
  throw BusFault("USART" + std::to_string(wiring_.number) + " (" + hex(wiring_.base) + ") transmits with BRR 0");
}

void UsartModel::clock_off(std::uint32_t address) const {
  throw BusFault("USART" + std::to_string(wiring_.number) + " accessed at " + hex(address) + " while its clock is off");
}

void UsartModel::transmitter_off() const {
  throw BusFault("USART" + std::to_string(wiring_.number) + ": byte written to DR (" + hex(USART_DR(wiring_.base)) +
                 ") while the transmitter is off");
}

// Starts shifting out the byte in DR: TXE set, the byte's frame timed, the
// end of the frame scheduled.
[[gnu::always_inline]] inline void UsartModel::start_shift() {
  const std::uint8_t value = static_cast<std::uint8_t>(tdr_);
  shifting_ = true;
  // The byte has left DR, so the firmware may write the next one while this one is still being
  // shifted.
  sr_ |= USART_SR_TXE;
  update_request();
  if (timing_for_ != clocks_.clock_changes()) [[unlikely]] work_out_timing();
  const Ticks now = scheduler_.now();
  shifting_byte_ = SerialByte{value, now, now + frame_ticks_, bit_ticks_};
  scheduler_.schedule_in(frame_ticks_, source_,
                         event_of<&UsartModel::shifted_out>(*this, generation_));
}

void UsartModel::work_out_timing() {
  bit_ticks_ = bit_time();
  // Multiplied before halving so that odd counts keep their half bit: 21 half bits of 100 ticks
  // give 1050.
  frame_ticks_ = bit_ticks_ * frame_half_bits_ / 2;
  // Set last: if bit_time() throws for BRR 0, the kept times still count as stale.
  timing_for_ = clocks_.clock_changes();
}

// A byte written while the shift register is empty: the first of a burst.
void UsartModel::start_idle_shift() {
  if (!transmitter_stopped_) start_shift();
}

void UsartModel::shifted_out(std::uint64_t generation) {
  if (generation_ != generation) return;
  shifting_ = false;
  // Handed over in place: what observers may do (schedule events, feed the
  // receive line) leaves the byte of the shift register alone.
  for (ChipObserver* o : observers_) o->on_serial_tx(wiring_.number, shifting_byte_);
  // TXE clear means DR was written during the frame: that byte follows at once and TC stays clear.
  // With the transmitter stopped it stays in DR and neither flag sets.
  if (!(sr_ & USART_SR_TXE)) {
    if (!transmitter_stopped_) start_shift();
  } else {
    sr_ |= USART_SR_TC;
    update_request();
  }
}

void UsartModel::send(const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
  // Rounded to the nearest tick; baud must not be 0.
  const Ticks bit = (kTicksPerSecond + baud / 2) / baud;
  for (std::uint8_t value : bytes) {
    const Ticks start = std::max(scheduler_.now(), rx_line_free_);
    const SerialByte byte{value, start, start + 10 * bit, bit};
    rx_line_free_ = byte.end;
    ++rx_pending_;
    rx_line_.push_back(byte);
    scheduler_.schedule(byte.end, source_, event_of<&UsartModel::receive>(*this));
  }
}

// The receive line's bytes arrive in the order they were queued: each starts
// when the one before it has ended.
void UsartModel::receive(std::uint64_t) {
  const SerialByte sent = rx_line_.front();
  rx_line_.pop_front();
  for (ChipObserver* o : observers_) o->on_serial_rx(wiring_.number, sent);
  if (rx_pending_ > 0) --rx_pending_;
  // A receiver that is off still uses up the byte: it has left the line and observers heard of it,
  // but no flag changes.
  if (!clocks_.clock_enabled(wiring_.bus, wiring_.enable_bit) || !(cr1_ & USART_CR1_UE) ||
      !(cr1_ & USART_CR1_RE) || brr_ == 0) {
    return;
  }
  const Ticks rx_bit = brr_ * clocks_.bus_cycle(wiring_.bus);
  // Finds which sent bit is on the line in the middle of receiver bit k (0 is the start bit, 9 and
  // up the stop or idle level). With rx_bit 100 and a sender at 50, k = 1 looks at 150 and gets
  // sent bit 3, which is data bit 2.
  auto sample = [&](int k) {
    const Ticks offset = static_cast<Ticks>(k) * rx_bit + rx_bit / 2;
    const Ticks index_bit = offset / sent.bit_time;
    if (index_bit == 0) return false;
    if (index_bit >= 9) return true;
    return ((sent.value >> (index_bit - 1)) & 1u) != 0;
  };
  std::uint8_t value = 0;
  for (int k = 1; k <= 8; ++k) value |= static_cast<std::uint8_t>(sample(k) << (k - 1));
  if (sr_ & USART_SR_RXNE) {
    sr_ |= USART_SR_ORE;  // the byte in DR was not read in time: the new one is lost
    update_request();
    return;
  }
  rdr_ = value;
  sr_ |= USART_SR_RXNE;
  // The stop bit must read high. With rx_bit 100 and a sender at 200, sample 9 falls at 950, in
  // data bit 3, so FE sets if that bit is 0.
  if (!sample(9)) sr_ |= USART_SR_FE;
  update_request();
}

void UsartModel::digest(StateHash& hash) const {
  for (const std::uint16_t v : {sr_, rdr_, tdr_, brr_, cr1_, cr2_, cr3_, gtpr_, request_flags_}) hash.value(v);
  hash.value(frame_half_bits_);
  hash.value(sr_read_);
  hash.value(shifting_);
  hash.value(transmitter_stopped_);
  const auto byte = [&](const SerialByte& b) {
    hash.value(b.value);
    hash.value(b.start);
    hash.value(b.end);
    hash.value(b.bit_time);
  };
  // Hashed only while shifting: the old byte left there afterwards would make equal states differ.
  if (shifting_) byte(shifting_byte_);
  hash.value(generation_);
  hash.value(rx_line_free_);
  hash.value(rx_pending_);
  hash.value(rx_line_.size());
  for (const SerialByte& b : rx_line_) byte(b);
  hash.value(line_.asserted());
}

}  // namespace simchip
