// The simulated bus: address decoding, the bit-band alias and loud faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/access.h"
#include "platform/host/chip.h"
#include "platform/registers.h"
#include "platform/system_clock.h"

namespace {

static_assert(bitband(GPIO_IDR(GPIOC_BASE), 6) == 0x42220118);
static_assert(bitband(GPIO_ODR(GPIOB_BASE), 6) == 0x42218198);

std::string sim_hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string fault_of(const std::function<void()>& body) {
  simchip::Chip chip;
  try {
    chip.run_code(body);
  } catch (const simchip::BusFault& fault) {
    return fault.what();
  }
  return "";
}

TEST(Bus, an_unmapped_access_stops_the_run_naming_its_address) {
  EXPECT_EQ(fault_of([] { platform::read32(0x40005000); }), "unmapped read32 at 0x40005000");
  EXPECT_EQ(fault_of([] { platform::write32(0x20000000, 1); }), "unmapped write32 at 0x20000000");
}

TEST(Bus, a_peripheral_whose_clock_is_off_stops_the_run) {
  EXPECT_NE(fault_of([] { platform::read16(USART_SR(USART3_BASE)); }).find("USART3 accessed at 0x40004800"),
            std::string::npos);
  EXPECT_NE(fault_of([] { platform::read32(GPIO_IDR(GPIOB_BASE)); }).find("GPIOB"), std::string::npos);
}

TEST(Bus, a_status_poll_checks_the_clock_and_the_width_each_time) {
  // Read once with the clock on, then with it off again: the second read faults.
  EXPECT_NE(fault_of([] {
              platform::write32(RCC_APB1ENR, RCC_APB1ENR_USART3EN);
              platform::read16(USART_SR(USART3_BASE));
              platform::write32(RCC_APB1ENR, 0);
              platform::read16(USART_SR(USART3_BASE));
            }).find("USART3 accessed at 0x40004800"),
            std::string::npos);
  EXPECT_EQ(fault_of([] {
              platform::write32(RCC_APB1ENR, RCC_APB1ENR_USART3EN);
              platform::read16(USART_SR(USART3_BASE));
              platform::read8(USART_SR(USART3_BASE));
            }),
            "unsupported read8 at 0x40004800");
}

// A byte written to the data register faults, as any register access does,
// after its clock has gone off or at a width the register lacks.
void open_transmitter() {
  platform::write32(RCC_APB1ENR, RCC_APB1ENR_USART3EN);
  platform::write16(USART_BRR(USART3_BASE), 833);  // 9600 baud at the reset clock (8 MHz)
  platform::write16(USART_CR1(USART3_BASE), USART_CR1_UE | USART_CR1_TE);
  platform::write16(USART_DR(USART3_BASE), 0x41);
}

TEST(Bus, a_data_register_write_checks_the_clock_and_the_width_each_time) {
  EXPECT_EQ(fault_of([] {
              open_transmitter();
              platform::write32(RCC_APB1ENR, 0);
              platform::write16(USART_DR(USART3_BASE), 0x42);
            }),
            "USART3 accessed at 0x40004804 while its clock is off");
  EXPECT_EQ(fault_of([] {
              open_transmitter();
              platform::write8(USART_DR(USART3_BASE), 0x42);
            }),
            "unsupported write8 at 0x40004804");
  EXPECT_EQ(fault_of([] {
              open_transmitter();
              platform::write16(USART_CR1(USART3_BASE), USART_CR1_UE);  // transmitter off
              platform::write16(USART_DR(USART3_BASE), 0x42);
            }),
            "USART3: byte written to DR (0x40004804) while the transmitter is off");
}

TEST(Bus, the_reserved_half_of_a_serial_port_register_is_unmapped) {
  EXPECT_EQ(fault_of([] {
              platform::write32(RCC_APB1ENR, RCC_APB1ENR_USART3EN);
              platform::read16(USART_SR(USART3_BASE) + 2);
            }),
            "unmapped read16 at 0x40004802");
}

TEST(Bus, an_access_without_a_chip_is_a_fault) {
  EXPECT_THROW(platform::read32(RCC_CR), simchip::BusFault);
}

TEST(Bus, the_outside_world_cannot_reach_a_pin_or_rate_the_chip_lacks) {
  simchip::Chip chip;
  EXPECT_THROW(chip.drive({simchip::Port::B, 16}, false), simchip::BusFault);
  EXPECT_THROW(chip.send_serial(3, {0x41}, 0), simchip::BusFault);
}

TEST(Bus, a_fault_ends_the_run_and_its_deadline) {
  simchip::Chip chip;
  EXPECT_THROW(chip.run_code([] { platform::read32(0x40005000); }, simchip::from_ms(1)), simchip::BusFault);
  // Host code may go on past the failed run's deadline.
  EXPECT_NO_THROW(chip.advance_to(simchip::from_ms(5)));
}

TEST(Bus, a_wrong_width_is_a_fault) {
  EXPECT_NE(fault_of([] { platform::read8(RCC_CR); }).find("unsupported read8"), std::string::npos);
}

// A register read again at once (a poll) is read from the model that owns
// it: each USART its own (each with its own baud rate here), and a register
// of no USART its model's.
struct Poll {
  const char* what;
  std::uint32_t address;
  std::uint32_t value;
};

constexpr Poll kPolls[] = {
    {"USART1 BRR", USART_BRR(USART1_BASE), 0x111},
    {"USART2 BRR", USART_BRR(USART2_BASE), 0x222},
    {"USART3 BRR", USART_BRR(USART3_BASE), 0x333},
    {"RCC APB1ENR", RCC_APB1ENR, RCC_APB1ENR_USART2EN | RCC_APB1ENR_USART3EN},
    {"GPIOA CRL", GPIO_CRL(GPIOA_BASE), 0x44444444},
};

TEST(Bus, a_poll_reads_the_register_of_the_model_that_owns_it) {
  for (const Poll& poll : kPolls) {
    SCOPED_TRACE(poll.what);
    simchip::Chip chip;
    chip.run_code([&] {
      platform::write32(RCC_APB2ENR, RCC_APB2ENR_USART1EN | RCC_APB2ENR_IOPAEN);
      platform::write32(RCC_APB1ENR, RCC_APB1ENR_USART2EN | RCC_APB1ENR_USART3EN);
      platform::write16(USART_BRR(USART1_BASE), 0x111);
      platform::write16(USART_BRR(USART2_BASE), 0x222);
      platform::write16(USART_BRR(USART3_BASE), 0x333);
      platform::read32(RCC_CR);  // the next read is no poll of what was written last
      EXPECT_EQ(platform::read32(poll.address), poll.value);
      EXPECT_EQ(platform::read32(poll.address), poll.value);
    });
  }
}

// A width no register has, which only the emulated core's bus could ask for:
// a fault, read once or again at once (a poll), of a register or an alias.
TEST(Bus, a_read_of_a_width_no_register_has_is_a_fault_each_time) {
  for (const std::uint32_t address : {RCC_CR, USART_SR(USART3_BASE), bitband(GPIO_IDR(GPIOC_BASE), 6)}) {
    SCOPED_TRACE(sim_hex(address));
    simchip::Chip chip;
    chip.run_code([&] {
      platform::write32(RCC_APB1ENR, RCC_APB1ENR_USART3EN);
      for (int k = 0; k < 2; ++k) {
        try {
          chip.read(address, 8);
          ADD_FAILURE() << "no fault";
        } catch (const simchip::BusFault& fault) {
          EXPECT_EQ(std::string(fault.what()), "unsupported read64 at " + sim_hex(address));
        }
      }
    });
  }
}

// An address just beside a peripheral's registers, reached right after one of
// them (a decode that remembers the last window, or looks up a page that the
// peripheral shares, must not stretch the window).
struct Beside {
  const char* what;
  std::uint32_t inside;
  std::uint32_t outside;
};

constexpr Beside kBeside[] = {
    {"after the last RCC register", RCC_CSR, RCC_CSR + 4},
    {"after the flash access control register", FLASH_ACR, FLASH_ACR + 4},
    {"after the last GPIO register", GPIO_IDR(GPIOA_BASE), GPIOA_BASE + 0x1C},
    {"between SysTick and the NVIC, in one page", STK_CALIB, STK_CALIB + 4},
    {"before the NVIC, in the page of SysTick", NVIC_ISER_BASE, NVIC_ISER_BASE - 4},
};

TEST(Bus, an_address_beside_a_peripheral_stays_unmapped_right_after_an_access_to_it) {
  for (const Beside& b : kBeside) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(fault_of([&] {
                platform::write32(RCC_APB2ENR, RCC_APB2ENR_IOPAEN);
                platform::read32(b.inside);
                platform::read32(b.outside);
              }),
              "unmapped read32 at " + sim_hex(b.outside));
  }
}

TEST(BitBand, an_alias_write_changes_exactly_its_bit) {
  simchip::Chip chip;
  chip.run_code([] {
    platform::write32(RCC_APB2ENR, RCC_APB2ENR_IOPBEN);
    platform::write32(GPIO_ODR(GPIOB_BASE), 0x00F0);
    platform::write32(bitband(GPIO_ODR(GPIOB_BASE), 6), 0);
    platform::write32(bitband(GPIO_ODR(GPIOB_BASE), 8), 1);
    EXPECT_EQ(platform::read32(bitband(GPIO_ODR(GPIOB_BASE), 8)), 1u);
    EXPECT_EQ(platform::read32(bitband(GPIO_ODR(GPIOB_BASE), 6)), 0u);
  });
  EXPECT_EQ(chip.peek32(GPIO_ODR(GPIOB_BASE)), 0x01B0u);
}

TEST(BitBand, an_input_alias_reads_the_pin) {
  simchip::Chip chip;
  const simchip::Pin pc6{simchip::Port::C, 6};
  chip.run_code([] {
    platform::write32(RCC_APB2ENR, RCC_APB2ENR_IOPCEN);
    platform::write32(GPIO_CRL(GPIOC_BASE), GPIO_CNF_INPUT_PULL << 24);  // PC6 input with pull
    platform::write32(GPIO_ODR(GPIOC_BASE), 1u << 6);                    // pull-up
  });
  chip.run_code([] { EXPECT_EQ(platform::read32(bitband(GPIO_IDR(GPIOC_BASE), 6)), 1u); });
  chip.drive(pc6, false);
  chip.run_code([] { EXPECT_EQ(platform::read32(bitband(GPIO_IDR(GPIOC_BASE), 6)), 0u); });
  chip.release(pc6);
  EXPECT_TRUE(chip.level(pc6));
}

// A pin read through the alias of its port's IDR, on each port (the bus finds
// those ports by the address alone): the pin of that port and no other, a
// fault naming the port while its clock is off, the level when peeked (no
// clock needed).
struct PortPin {
  const char* name;
  simchip::Port port;
  std::uint32_t base;
  std::uint32_t enable;
};

constexpr PortPin kPortPins[] = {
    {"GPIOA", simchip::Port::A, GPIOA_BASE, RCC_APB2ENR_IOPAEN},
    {"GPIOB", simchip::Port::B, GPIOB_BASE, RCC_APB2ENR_IOPBEN},
    {"GPIOC", simchip::Port::C, GPIOC_BASE, RCC_APB2ENR_IOPCEN},
};

TEST(BitBand, an_input_alias_reads_the_pin_of_its_own_port) {
  for (const PortPin& p : kPortPins) {
    SCOPED_TRACE(p.name);
    simchip::Chip chip;
    for (const PortPin& q : kPortPins) chip.drive({q.port, 6}, q.port == p.port);  // floating inputs at reset
    EXPECT_EQ(chip.peek32(bitband(GPIO_IDR(p.base), 6)), 1u);
    try {
      chip.run_code([&] { platform::read32(bitband(GPIO_IDR(p.base), 6)); });
      ADD_FAILURE() << "no fault";
    } catch (const simchip::BusFault& fault) {
      const std::string expected = std::string(p.name) + " accessed at " + sim_hex(GPIO_IDR(p.base));
      EXPECT_EQ(std::string(fault.what()).rfind(expected, 0), 0u) << fault.what();
    }
    chip.run_code([&] {
      platform::write32(RCC_APB2ENR, RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPBEN | RCC_APB2ENR_IOPCEN);
      for (const PortPin& q : kPortPins) {
        EXPECT_EQ(platform::read32(bitband(GPIO_IDR(q.base), 6)), q.port == p.port ? 1u : 0u) << q.name;
        EXPECT_EQ(platform::read32(bitband(GPIO_IDR(q.base), 7)), 0u) << q.name;
      }
    });
  }
}

TEST(BitBand, an_alias_of_an_idr_beyond_the_last_port_is_unmapped) {
  const std::uint32_t beyond = GPIO_IDR(GPIOC_BASE + (GPIOC_BASE - GPIOB_BASE));
  EXPECT_EQ(fault_of([&] { platform::read32(bitband(beyond, 0)); }), "unmapped read32 at " + sim_hex(beyond));
}

TEST(VirtualTime, a_run_stops_at_its_deadline) {
  simchip::Chip chip;
  EXPECT_FALSE(chip.run_code(
      [] {
        for (;;) platform::cpu_relax();
      },
      simchip::from_ms(3)));
  EXPECT_EQ(chip.now(), simchip::from_ms(3));
}

// An access takes its time first: an event that falls due by its end runs
// before the register is read, and a deadline reached by its end ends the
// run before the access happens, however plain the access otherwise is: a
// register's or a bit-band alias's.
struct PinRead {
  const char* what;
  std::uint32_t address;
  std::uint32_t pc6;  // PC6's bit in what the read gives
};

constexpr PinRead kPinReads[] = {
    {"the input data register", GPIO_IDR(GPIOC_BASE), 1u << 6},
    {"the pin's bit-band alias", bitband(GPIO_IDR(GPIOC_BASE), 6), 1},
};

TEST(VirtualTime, an_access_sees_what_falls_due_by_its_end) {
  for (const PinRead& read : kPinReads) {
    SCOPED_TRACE(read.what);
    simchip::Chip chip;
    const simchip::Pin pc6{simchip::Port::C, 6};
    simchip::Ticks access = 0;
    chip.run_code([&] {
      platform::write32(RCC_APB2ENR, RCC_APB2ENR_IOPCEN);
      platform::write32(GPIO_CRL(GPIOC_BASE), GPIO_CNF_INPUT_PULL << 24);  // PC6 input with pull-up
      platform::write32(GPIO_ODR(GPIOC_BASE), 1u << 6);
      const simchip::Ticks before = chip.now();
      platform::read32(GPIO_CRL(GPIOC_BASE));
      access = chip.now() - before;
    });
    ASSERT_GT(access, 0u);
    // A line pulled low at the very end of the next read: the read sees it.
    chip.schedule(chip.now() + access, [&] { chip.drive(pc6, false); });
    chip.run_code([&] { EXPECT_EQ(platform::read32(read.address) & read.pc6, 0u); });
    chip.release(pc6);
    // A deadline at the very end of the next access: it does not happen (the
    // read first, after another one so that it is no poll).
    chip.run_code([] { platform::read32(GPIO_CRL(GPIOC_BASE)); });
    const std::uint64_t accesses = chip.bus_accesses();
    EXPECT_FALSE(chip.run_code([&] { platform::read32(read.address); }, chip.now() + access));
    EXPECT_EQ(chip.bus_accesses(), accesses);
    EXPECT_FALSE(chip.run_code([&] { platform::write32(GPIO_ODR(GPIOC_BASE), 0); }, chip.now() + access));
    EXPECT_EQ(chip.bus_accesses(), accesses);
    EXPECT_EQ(chip.peek32(GPIO_ODR(GPIOC_BASE)), 1u << 6);
  }
}

// An access lasts the core's cycles for it at the core clock as it stands,
// however the clock came to be where it is: even a clock switch that the
// flash wait states refuse (a fault) leaves it switched.
struct CoreClock {
  const char* what;
  void (*set_up)();
  bool faults;        // the set-up ends in a fault
  simchip::Ticks access;  // ticks of one access
};

void at_72_mhz() { SystemInit(); }

void hclk_halved() {
  SystemInit();
  platform::write32(RCC_CFGR, platform::read32(RCC_CFGR) | (8u << RCC_CFGR_HPRE_SHIFT));  // SYSCLK / 2
}

void switched_to_pll_with_no_wait_states() {
  SystemInit();
  const std::uint32_t cfgr = platform::read32(RCC_CFGR);
  platform::write32(RCC_CFGR, (cfgr & ~RCC_CFGR_SW) | RCC_CFGR_SW_HSI);
  platform::write32(FLASH_ACR, 0);
  platform::write32(RCC_CFGR, cfgr);  // back to the PLL's 72 MHz: a fault
}

constexpr CoreClock kCoreClocks[] = {
    {"the reset clock, 8 MHz", [] {}, false, 8 * 9},
    {"72 MHz after the clock set-up", at_72_mhz, false, 8},
    {"HCLK at half of 72 MHz", hclk_halved, false, 16},
    {"72 MHz switched to against the wait states", switched_to_pll_with_no_wait_states, true, 8},
};

TEST(VirtualTime, an_access_lasts_its_cycles_at_the_core_clock_in_force) {
  for (const CoreClock& clock : kCoreClocks) {
    SCOPED_TRACE(clock.what);
    simchip::Chip chip;
    bool faulted = false;
    try {
      chip.run_code(clock.set_up);
    } catch (const simchip::BusFault&) {
      faulted = true;
    }
    EXPECT_EQ(faulted, clock.faults);
    simchip::Ticks access = 0;
    chip.run_code([&] {
      platform::read32(RCC_CR);
      const simchip::Ticks before = chip.now();
      platform::read32(RCC_CFGR);
      access = chip.now() - before;
    });
    EXPECT_EQ(access, clock.access);
  }
}

// A host action and a peripheral's event due at the same time run in the
// order they were scheduled, whichever was scheduled first.
TEST(VirtualTime, events_due_at_one_time_run_in_the_order_they_were_scheduled) {
  simchip::Chip chip;
  constexpr simchip::Ticks kByteEnd = 10 * 7500;  // one byte at 9600 baud: ten bits of 7500 ticks
  std::vector<std::size_t> pending_seen;
  chip.schedule(kByteEnd, [&] { pending_seen.push_back(chip.serial_rx_pending(3)); });
  chip.send_serial(3, {0x55}, 9600);
  chip.schedule(kByteEnd, [&] { pending_seen.push_back(chip.serial_rx_pending(3)); });
  chip.advance_to(2 * kByteEnd);
  EXPECT_EQ(pending_seen, (std::vector<std::size_t>{1, 0}));
}

}  // namespace
