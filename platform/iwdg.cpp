/*
 * Drives the watchdog through its key register, with one flag shared by start and reload.
 */
#include "platform/iwdg.h"

#include "platform/access.h"
#include "platform/registers.h"

namespace {

bool iwdg_running = false;

}  // namespace

void IWDG_Start(std::uint32_t prescaler, std::uint32_t reload) {
  platform::set_bits32(DBGMCU_CR, DBGMCU_CR_DBG_IWDG_STOP);
  platform::write32(IWDG_KR, IWDG_KR_UNLOCK);
  platform::write32(IWDG_PR, prescaler);
  platform::write32(IWDG_RLR, reload);
  // Any key but the unlock one write-protects PR and RLR again, so this follows both.
  platform::write32(IWDG_KR, IWDG_KR_RELOAD);
  platform::write32(IWDG_KR, IWDG_KR_START);
  iwdg_running = true;
}

void IWDG_ReloadCounter() {
  if (iwdg_running) platform::write32(IWDG_KR, IWDG_KR_RELOAD);
}
