/*
 * Checks what the controller does around a reset without running its main loop: the console text
 * that names the cause, the lock on the start key and the writes that bring the outputs to the
 * safe state. The text and the key logic are plain functions fed with flags, records and key
 * readings, so only the safe-state test needs a simulated chip. The key lock belongs to the caller
 * and is handed back in on each pass, which lets a test play through a sequence of passes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/main.h"
#include "controller/reset_report.h"
#include "platform/access.h"
#include "platform/registers.h"
#include "platform/safe_state.h"
#include "tests/controller/plant.h"

namespace {

// ---- The console line after a start -------------------------------------------

constexpr std::uint32_t kPowerOn = RCC_CSR_PORRSTF | RCC_CSR_PINRSTF;  // after a power-on both are set

// The records differ only in their exception number, so the expected texts share the same PC, CFSR
// and HFSR. The check word marks the record as filled in.
FaultRecord fault(std::uint32_t exception) {
  FaultRecord r{};
  r.check = FAULT_RECORD_CHECK;
  r.exception = exception;
  r.pc = 0x08000abc;
  r.lr = 0x08000123;
  r.xpsr = 0x01000000;
  r.cfsr = 0x00000400;
  r.hfsr = 0x40000000;
  return r;
}

// The table below stores pointers to these records, so they have to live for the whole program.
const FaultRecord kHardFault = fault(HARDFAULT_EXCEPTION);
const FaultRecord kUsageFault = fault(USAGEFAULT_EXCEPTION);
const FaultRecord kNmi = fault(NMI_EXCEPTION);
// External interrupts follow the 16 system exceptions of the core, so number 7 is reported as
// exception 23.
const FaultRecord kUnusedInterrupt = fault(EXTERNAL_INTERRUPT_BASE + 7);

// A null record stands for a reset without a stored fault.
struct ReportCase {
  const char* name;
  std::uint32_t flags;
  const FaultRecord* record;
  const char* expected;  // "" for a power-on: nothing is sent
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ResetGrund : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ResetGrund, names_the_cause_of_every_start_but_a_power_on) {
  const ReportCase& c = GetParam();
  char text[RESET_TEXT_SIZE];
  const std::size_t length = resetGrund(c.flags, c.record, text, sizeof text);
  EXPECT_STREQ(text, c.expected);
  // The length leaves out the terminating NUL, so a power-on answers 0 with an empty string.
  EXPECT_EQ(length, std::string(c.expected).size());
}

// The order of precedence shows in the combined cases: power-on silences everything, even a
// leftover record, then comes the watchdog, then a fault record, then a plain software reset. The
// pin comes last because its flag is also set by the other kinds of reset and means something only
// when none of them applies.
INSTANTIATE_TEST_SUITE_P(
    Causes, ResetGrund,
    ::testing::Values(
        ReportCase{"power_on", kPowerOn, nullptr, ""},
        ReportCase{"power_on_with_a_stale_record", kPowerOn, &kHardFault, ""},
        ReportCase{"no_flag_at_all", 0, nullptr, ""},
        ReportCase{"watchdog", RCC_CSR_IWDGRSTF | RCC_CSR_PINRSTF, nullptr, "reset: watchdog\r\n"},
        ReportCase{"watchdog_wins_over_a_record", RCC_CSR_IWDGRSTF | RCC_CSR_PINRSTF, &kHardFault,
                   "reset: watchdog\r\n"},
        ReportCase{"window_watchdog", RCC_CSR_WWDGRSTF, nullptr, "reset: watchdog\r\n"},
        ReportCase{"hard_fault", RCC_CSR_SFTRSTF | RCC_CSR_PINRSTF, &kHardFault,
                   "reset: fault HardFault PC=0x08000abc CFSR=0x00000400 HFSR=0x40000000\r\n"},
        ReportCase{"usage_fault", RCC_CSR_SFTRSTF | RCC_CSR_PINRSTF, &kUsageFault,
                   "reset: fault UsageFault PC=0x08000abc CFSR=0x00000400 HFSR=0x40000000\r\n"},
        ReportCase{"nmi", RCC_CSR_SFTRSTF, &kNmi,
                   "reset: fault NMI PC=0x08000abc CFSR=0x00000400 HFSR=0x40000000\r\n"},
        ReportCase{"interrupt_without_handler", RCC_CSR_SFTRSTF, &kUnusedInterrupt,
                   "reset: fault exception 23 PC=0x08000abc CFSR=0x00000400 HFSR=0x40000000\r\n"},
        ReportCase{"software", RCC_CSR_SFTRSTF | RCC_CSR_PINRSTF, nullptr, "reset: software\r\n"},
        ReportCase{"pin", RCC_CSR_PINRSTF, nullptr, "reset: pin\r\n"},
        ReportCase{"low_power_pulls_the_pin", RCC_CSR_LPWRRSTF | RCC_CSR_PINRSTF, nullptr, "reset: pin\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Twelve bytes hold eleven characters and the NUL. The answer is the length really written, unlike
// snprintf, which would report the length of the full text.
TEST(ResetGrund, a_text_longer_than_the_buffer_is_cut_with_its_nul) {
  char text[12];
  EXPECT_EQ(resetGrund(RCC_CSR_SFTRSTF, &kHardFault, text, sizeof text), sizeof text - 1);
  EXPECT_STREQ(text, "reset: faul");
}

// ---- The start key after a reset -----------------------------------------------

struct KeyCase {
  const char* name;
  bool locked;                   // a reset that was not a power-on
  std::vector<bool> pressed;     // the key, pass by pass
  std::vector<bool> fill_steps;  // what startTaste answers
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class StartTaste : public ::testing::TestWithParam<KeyCase> {};

// One flag goes through all passes, since startTaste itself lifts the lock at the first pass that
// finds the key released. Resetting it between passes would hide exactly that.
TEST_P(StartTaste, counts_the_key_only_once_it_was_let_go_after_a_reset) {
  const KeyCase& c = GetParam();
  bool gesperrt = c.locked;
  std::vector<bool> answers;
  for (bool pressed : c.pressed) answers.push_back(startTaste(pressed, &gesperrt));
  EXPECT_EQ(answers, c.fill_steps);
}

// In the third case the held key answers false, the release in pass 2 lifts the lock but is no
// press itself, and passes 3 and 4 count. Without a lock the answers simply follow the key.
INSTANTIATE_TEST_SUITE_P(
    Passes, StartTaste,
    ::testing::Values(KeyCase{"power_on_key_counts_at_once", false, {true, true, false, true}, {true, true, false, true}},
                      KeyCase{"held_through_a_reset_never_counts", true, {true, true, true}, {false, false, false}},
                      KeyCase{"released_then_pressed_counts", true, {true, false, true, true}, {false, false, true, true}},
                      KeyCase{"released_from_the_start_counts_when_pressed", true, {false, true}, {false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The safe state ---------------------------------------------------------

TEST(SafeStateStores, switch_pump_and_valves_off_and_the_error_lamp_on_and_touch_no_other_output) {
  simchip::Chip chip;
  const std::vector<simchip::Pin> actuators = {test::kPump, test::kCoarseValve, test::kFineValve, test::kBlowOutValve};
  const simchip::Pin other{simchip::Port::C, 0};  // a push-pull output of no plant element
  chip.run_code([] {
    PortConfig();
    // Pump and coarse valve (PB6, PB7), fine and blow-out valve (PC13, PC2)
    // and PC0 on; the error lamp (PC1) is off from port set-up on.
    platform::write32(GPIO_BSRR(GPIOB_BASE), (1u << 6) | (1u << 7));
    // The low half of BSRR sets the outputs whose bits are 1 and leaves the others alone, so one
    // write a port is enough.
    platform::write32(GPIO_BSRR(GPIOC_BASE), (1u << 13) | (1u << 2) | (1u << 0));
  });
  // The starting point has to be proven: a line that was never high would pass the check for "off"
  // below without any store having worked.
  for (const simchip::Pin& pin : actuators) ASSERT_TRUE(chip.level(pin)) << pin.name();
  ASSERT_FALSE(chip.level(test::kErrorLamp));

  chip.run_code([] {
    // The table ends with an entry of address 0, which must stay last, because the loop has no
    // other limit.
    for (const SafeStateStore* store = SAFE_STATE_STORES; store->address != 0; ++store) {
      platform::write32(store->address, store->value);
    }
  });
  for (const simchip::Pin& pin : actuators) EXPECT_FALSE(chip.level(pin)) << pin.name();
  EXPECT_TRUE(chip.level(test::kErrorLamp));
  // PC0 shares its port with two valves and the lamp. A store that wrote the whole output register
  // instead of single bits would pull it low.
  EXPECT_TRUE(chip.level(other));
}

}  // namespace
