#include "iwdg_model.h"

#include "platform/registers.h"

namespace simchip {

namespace {

constexpr std::uint32_t kIwdgEnd = IWDG_SR + 4;
// LSI periods the low-speed domain takes to take over a PR or RLR write.
constexpr std::uint64_t kUpdateLsiCycles = 5;

}  // namespace

IwdgModel::IwdgModel(const ModelContext& context)
    : scheduler_(context.scheduler),
      source_(context.scheduler.add_source()),
      clocks_(context.clocks),
      request_system_reset_(context.request_system_reset),
      lsi_hz_(context.clocks.lsi_hz()) {
  context.clocks.on_lsi_changed([this] { lsi_changed(); });
}

std::vector<AddressWindow> IwdgModel::windows() { return {{IWDG_BASE, kIwdgEnd, kWidth16 | kWidth32, source_}}; }

void IwdgModel::reset() {
  pr_ = sr_ = 0;
  rlr_ = IWDG_RLR_MAX;
  prescale_ = divider();
  counter_at_reload_ = IWDG_RLR_MAX;
  unlocked_ = running_ = false;
  reloaded_at_ = 0;
  expires_at_ = event_at_ = kNever;
  ++generation_;
  ++resets_;
}

std::uint32_t IwdgModel::read(std::uint32_t address, int width, Access /*access*/) {
  switch (address) {
    case IWDG_PR: return pr_;
    case IWDG_RLR: return rlr_;
    case IWDG_SR: return sr_;
    case IWDG_KR: return 0;  // write-only
    default: unmapped("read", address, width);
  }
}

void IwdgModel::write(std::uint32_t address, std::uint32_t value, int width) {
  switch (address) {
    case IWDG_KR:
      value &= 0xFFFF;
      unlocked_ = value == IWDG_KR_UNLOCK;
      if (value == IWDG_KR_RELOAD) reload();
      if (value == IWDG_KR_START && !running_) {
        clocks_.start_lsi();
        running_ = true;
        reloaded_at_ = scheduler_.now();
        prescale_ = divider();
        expires_at_ = reloaded_at_ + lsi_time(std::uint64_t{counter_at_reload_ + 1} * prescale_);
        schedule_expiry();
      }
      return;
    case IWDG_PR:
    case IWDG_RLR: {
      if (!unlocked_) return;  // locked: the write is ignored
      const bool prescaler = address == IWDG_PR;
      if (prescaler) {
        pr_ = value & IWDG_PR_PR;
      } else {
        rlr_ = value & IWDG_RLR_MAX;
      }
      const std::uint32_t flag = prescaler ? IWDG_SR_PVU : IWDG_SR_RVU;
      sr_ |= flag;
      scheduler_.schedule_in(lsi_time(kUpdateLsiCycles), source_,
                             event_of<&IwdgModel::update_done>(*this, (resets_ << 2) | flag));
      return;
    }
    case IWDG_SR: return;  // read-only
    default: unmapped("write", address, width);
  }
}

std::uint32_t IwdgModel::counter() const {
  if (!running_) return counter_at_reload_;
  const Ticks elapsed = scheduler_.now() - reloaded_at_;
  const std::uint64_t counts = elapsed * lsi_hz_ / kTicksPerSecond / prescale_;
  return counts >= counter_at_reload_ ? 0 : counter_at_reload_ - static_cast<std::uint32_t>(counts);
}

void IwdgModel::reload() {
  counter_at_reload_ = rlr_;
  prescale_ = divider();
  if (!running_) return;
  reloaded_at_ = scheduler_.now();
  expires_at_ = reloaded_at_ + lsi_time(std::uint64_t{counter_at_reload_ + 1} * prescale_);
  if (expires_at_ < event_at_) schedule_expiry();  // else the event waits again when it comes
}

Ticks IwdgModel::lsi_time(std::uint64_t lsi_cycles) const {
  return (lsi_cycles * kTicksPerSecond + lsi_hz_ - 1) / lsi_hz_;
}

void IwdgModel::lsi_changed() {
  // The count so far at the old rate; the rest at the new one.
  const std::uint32_t now_counter = counter();
  lsi_hz_ = clocks_.lsi_hz();
  if (!running_) return;
  reloaded_at_ = scheduler_.now();
  counter_at_reload_ = now_counter;
  expires_at_ = reloaded_at_ + lsi_time(std::uint64_t{now_counter + 1} * prescale_);
  schedule_expiry();
}

void IwdgModel::schedule_expiry() {
  event_at_ = expires_at_;
  scheduler_.schedule(event_at_, source_, event_of<&IwdgModel::expiry>(*this, ++generation_));
}

void IwdgModel::expiry(std::uint64_t generation) {
  if (generation != generation_ || !running_) return;
  if (scheduler_.now() < expires_at_) {
    schedule_expiry();  // reloaded since the event was scheduled
    return;
  }
  event_at_ = kNever;
  request_system_reset_(ResetCause::kWatchdog);
}

void IwdgModel::update_done(std::uint64_t argument) {
  // A reset since the write has cleared the flags already.
  if ((argument >> 2) == (resets_ & (~std::uint64_t{0} >> 2))) sr_ &= ~static_cast<std::uint32_t>(argument & 3);
}

void IwdgModel::digest(StateHash& hash) const {
  for (const std::uint32_t v : {lsi_hz_, pr_, rlr_, sr_, prescale_, counter_at_reload_}) hash.value(v);
  hash.value(unlocked_);
  hash.value(running_);
  for (const Ticks v : {reloaded_at_, expires_at_, event_at_}) hash.value(v);
  hash.value(generation_);
  hash.value(resets_);
}

}  // namespace simchip
