#include "controller/main.h"

#include <cstdio>

#include "board/tellin_std.h"
#include "controller/reset_report.h"
#include "display/NexHardware.h"
#include "display/NexProgressBar.h"
#include "display/NexText.h"
#include "platform/access.h"
#include "platform/iwdg.h"
#include "platform/registers.h"
#include "platform/reset_cause.h"
#include "platform/safe_state.h"

namespace {

// One plant line: a port and a pin number.
struct PlantLine {
  std::uint32_t port;
  std::uint32_t pin;
};

constexpr PlantLine LEVEL_BIT0{GPIOC_BASE, 6};
constexpr PlantLine LEVEL_BIT1{GPIOC_BASE, 10};
constexpr PlantLine LEVEL_BIT2{GPIOA_BASE, 11};
constexpr PlantLine LEVEL_BIT3{GPIOA_BASE, 12};
constexpr PlantLine LEVEL_BIT4{GPIOB_BASE, 15};
constexpr PlantLine LEVEL_BIT5{GPIOB_BASE, 12};
constexpr PlantLine LEVEL_BIT6{GPIOB_BASE, 14};
constexpr PlantLine START_KEY{GPIOB_BASE, 13};
constexpr PlantLine INPUT_LINES[SWITCH_COUNT] = {LEVEL_BIT0, LEVEL_BIT1, LEVEL_BIT2, LEVEL_BIT3,
                                                 LEVEL_BIT4, LEVEL_BIT5, LEVEL_BIT6, START_KEY};
constexpr unsigned LEVEL_LINE_COUNT = 7;

constexpr PlantLine PUMP{GPIOB_BASE, 6};
constexpr PlantLine COARSE_VALVE{GPIOB_BASE, 7};
constexpr PlantLine FINE_VALVE{GPIOC_BASE, 13};
constexpr PlantLine BLOW_OUT_VALVE{GPIOC_BASE, 2};
constexpr PlantLine ERROR_LAMP{GPIOC_BASE, 1};

constexpr std::uint32_t pin_mask(PlantLine line) { return 1u << line.pin; }
// BSRR: the low half sets pins, the high half resets them.
constexpr std::uint32_t BSRR_RESET_SHIFT = 16;

constexpr std::uint32_t idr_alias(PlantLine line) { return bitband(GPIO_IDR(line.port), line.pin); }
constexpr std::uint32_t odr_alias(PlantLine line) { return bitband(GPIO_ODR(line.port), line.pin); }

// The output data bits of a port's input lines: 1 selects their pull-up.
constexpr std::uint32_t pull_up_mask(std::uint32_t port) {
  std::uint32_t mask = 0;
  for (const PlantLine& line : INPUT_LINES) {
    if (line.port == port) mask |= 1u << line.pin;
  }
  return mask;
}

// Configuration nibbles (CNF and MODE) of the pins.
constexpr std::uint32_t PIN_OUTPUT = GPIO_CNF_OUTPUT_PUSHPULL | GPIO_MODE_OUTPUT_2MHZ;
constexpr std::uint32_t PIN_PULL_INPUT = GPIO_CNF_INPUT_PULL | GPIO_MODE_INPUT;
constexpr std::uint32_t PIN_ANALOG = GPIO_CNF_INPUT_ANALOG | GPIO_MODE_INPUT;
constexpr std::uint32_t PIN_AF_OUTPUT_50MHZ = GPIO_CNF_AF_PUSHPULL | GPIO_MODE_OUTPUT_50MHZ;
constexpr std::uint32_t PIN_FLOATING_INPUT = GPIO_CNF_INPUT_FLOAT | GPIO_MODE_INPUT;

constexpr std::uint32_t pin_field(std::uint32_t pin, std::uint32_t nibble) {
  return nibble << ((pin % GPIO_PINS_PER_CONFIG_REGISTER) * GPIO_PIN_CONFIG_BITS);
}

// The value of one configuration register (first pin 0 for CRL, 8 for CRH):
// the port's input lines are inputs with pull, every other pin `others`.
constexpr std::uint32_t config_register(std::uint32_t port, std::uint32_t first_pin,
                                        std::uint32_t others) {
  const std::uint32_t inputs = pull_up_mask(port);
  std::uint32_t value = 0;
  for (std::uint32_t pin = first_pin; pin < first_pin + GPIO_PINS_PER_CONFIG_REGISTER; ++pin) {
    value |= pin_field(pin, (inputs & (1u << pin)) != 0 ? PIN_PULL_INPUT : others);
  }
  return value;
}

constexpr std::uint32_t CRL_FIRST_PIN = 0;
constexpr std::uint32_t CRH_FIRST_PIN = GPIO_PINS_PER_CONFIG_REGISTER;

// Console port: USART2 on PA2 (transmit) and PA3 (receive), 4800 baud from a
// fixed 36 MHz PCLK1.
constexpr std::uint32_t CONSOLE_PORT = USART2_BASE;
constexpr std::uint32_t CONSOLE_TX_PIN = 2;
constexpr std::uint32_t CONSOLE_RX_PIN = 3;
constexpr std::uint32_t CONSOLE_PCLK1_HZ = 36000000;
constexpr std::uint32_t CONSOLE_BAUD = 4800;
constexpr auto CONSOLE_BRR = static_cast<std::uint16_t>(CONSOLE_PCLK1_HZ / CONSOLE_BAUD);
constexpr char BANNER[] = "Kelvora V01\r\n";

// Display object records.
constexpr std::uint8_t RECORD_PAGE_ID = 0;
constexpr std::uint8_t RECORD_COMPONENT_ID = 1;
NexEventObj fuellstandInd;
NexEventObj fuellstandText;
NexEventObj pumpeInd;
NexEventObj grobInd;
NexEventObj feinInd;
NexEventObj leerInd;
NexEventObj fehlerInd;

// Indicator and bar values.
constexpr std::uint32_t INDICATOR_ON = 100;
constexpr std::uint32_t INDICATOR_OFF = 0;
constexpr std::int8_t BAR_MIN = 0;
constexpr std::int8_t BAR_MAX = 100;
constexpr std::uint32_t PERCENT = 100;
constexpr std::uint8_t LEVEL_SCALE = 255;  // the bar is scaled to 255, not to the fill target
constexpr std::size_t LEVEL_TEXT_SIZE = 20;

// The dosing cycle.
constexpr std::uint16_t COARSE_VALVE_MAX_LEVEL = 94;
constexpr std::uint16_t FINE_VALVE_MAX_LEVEL = 121;
constexpr std::uint32_t START_WAIT_MS = 20;
constexpr std::uint32_t PASS_WAIT_MS = 5;
constexpr std::uint32_t FILL_WAIT_MS = 5;
constexpr int AFTER_RUN_STEP_MS = 600;
constexpr std::uint8_t AFTER_RUN_STEPS = 5;
constexpr std::uint32_t BLOW_OUT_MS = 3000;

// The watchdog: LSI / 8, 1800 counts. The timeout is 8 * 1800 / f_LSI: 240 ms
// at 60 kHz, 360 ms at 40 kHz, 480 ms at 30 kHz. The longest stretch without
// a reload in fault-free operation is a fill step's five commands, about 100
// bytes at 9600 baud (some 105 ms); every wait, the 3000 ms blow-out
// included, reloads it on each tick.
constexpr std::uint32_t WATCHDOG_PRESCALER = IWDG_PR_DIV8;
constexpr std::uint32_t WATCHDOG_RELOAD = 1800 - 1;
constexpr std::size_t LISTEN_LIST_SIZE = 1;  // its null terminator alone
constexpr std::uint16_t LOW_16_BITS = 0xFFFF;
constexpr std::uint8_t LOW_8_BITS = 0xFF;

// The records and their object names, in the order configNexObjects fills them.
struct NexObjectName {
  NexEventObj* obj;
  const char* name;
};
constexpr NexObjectName NEX_OBJECT_NAMES[] = {
    {&fuellstandInd, "fuellstand"}, {&fehlerInd, "fehlerInd"}, {&leerInd, "leerInd"},
    {&feinInd, "feinInd"},          {&grobInd, "grobInd"},     {&pumpeInd, "pumpeInd"},
    {&fuellstandText, "fuellstandn"},
};

void NexEventObj_Init(NexEventObj* obj, std::uint8_t pid, std::uint8_t cid, const char* name) {
  obj->pid = pid;
  obj->cid = cid;
  obj->name = name;
  obj->pushhandler = nullptr;
  obj->pophandler = nullptr;
}

// Indicator first, then the line: the line changes once the whole command
// has been handed to the display port.
void actuator(NexEventObj* indicator, PlantLine line, bool state) {
  NexProgressBar_setValue(indicator, state ? INDICATOR_ON : INDICATOR_OFF);
  platform::write32(odr_alias(line), state ? 1u : 0u);
}

bool line_low(std::uint32_t alias) { return platform::read32(alias) == 0; }

}  // namespace

constexpr std::uint32_t Switch[SWITCH_COUNT] = {
    idr_alias(LEVEL_BIT0), idr_alias(LEVEL_BIT1), idr_alias(LEVEL_BIT2), idr_alias(LEVEL_BIT3),
    idr_alias(LEVEL_BIT4), idr_alias(LEVEL_BIT5), idr_alias(LEVEL_BIT6), idr_alias(START_KEY),
};

std::int32_t nachlaufOffset = 0;

// On a fault: pump, coarse and fine valve and blow-out valve low, error lamp high.
extern "C" const SafeStateStore SAFE_STATE_STORES[] = {
    {GPIO_BRR(GPIOB_BASE), pin_mask(PUMP) | pin_mask(COARSE_VALVE)},
    {GPIO_BSRR(GPIOC_BASE),
     ((pin_mask(FINE_VALVE) | pin_mask(BLOW_OUT_VALVE)) << BSRR_RESET_SHIFT) | pin_mask(ERROR_LAMP)},
    {0, 0},
};
static_assert(PUMP.port == GPIOB_BASE && COARSE_VALVE.port == GPIOB_BASE && FINE_VALVE.port == GPIOC_BASE &&
              BLOW_OUT_VALVE.port == GPIOC_BASE && ERROR_LAMP.port == GPIOC_BASE);

void PortConfig() {
  platform::set_bits32(RCC_APB2ENR, RCC_APB2ENR_IOPCEN);
  platform::set_bits32(RCC_APB2ENR, RCC_APB2ENR_IOPBEN);
  platform::set_bits32(RCC_APB2ENR, RCC_APB2ENR_IOPAEN);

  platform::write32(GPIO_CRL(GPIOB_BASE), 0);
  platform::write32(GPIO_CRL(GPIOB_BASE), config_register(GPIOB_BASE, CRL_FIRST_PIN, PIN_OUTPUT));
  platform::write32(GPIO_CRH(GPIOB_BASE), 0);
  platform::set_bits32(GPIO_CRH(GPIOB_BASE), config_register(GPIOB_BASE, CRH_FIRST_PIN, PIN_ANALOG));
  platform::write32(GPIO_CRL(GPIOA_BASE), 0);
  platform::write32(GPIO_CRL(GPIOA_BASE), config_register(GPIOA_BASE, CRL_FIRST_PIN, PIN_OUTPUT));
  platform::write32(GPIO_CRH(GPIOA_BASE), 0);
  platform::set_bits32(GPIO_CRH(GPIOA_BASE), config_register(GPIOA_BASE, CRH_FIRST_PIN, PIN_ANALOG));
  platform::write32(GPIO_CRL(GPIOC_BASE), 0);
  platform::set_bits32(GPIO_CRL(GPIOC_BASE), config_register(GPIOC_BASE, CRL_FIRST_PIN, PIN_OUTPUT));
  platform::write32(GPIO_CRH(GPIOC_BASE), 0);
  platform::set_bits32(GPIO_CRH(GPIOC_BASE), config_register(GPIOC_BASE, CRH_FIRST_PIN, PIN_OUTPUT));

  platform::write32(GPIO_ODR(GPIOA_BASE), 0);
  platform::write32(GPIO_ODR(GPIOB_BASE), 0);
  platform::write32(GPIO_ODR(GPIOC_BASE), 0);
  platform::set_bits32(GPIO_ODR(GPIOA_BASE), pull_up_mask(GPIOA_BASE));
  platform::set_bits32(GPIO_ODR(GPIOB_BASE), pull_up_mask(GPIOB_BASE));
  platform::set_bits32(GPIO_ODR(GPIOC_BASE), pull_up_mask(GPIOC_BASE));
}

void uart2_init() {
  platform::set_bits32(RCC_APB2ENR, RCC_APB2ENR_AFIOEN | RCC_APB2ENR_IOPAEN);
  platform::set_bits32(RCC_APB1ENR, RCC_APB1ENR_USART2EN);

  platform::clear_bits32(GPIO_CRL(GPIOA_BASE), pin_field(CONSOLE_TX_PIN, GPIO_PIN_CONFIG_MASK));
  platform::set_bits32(GPIO_CRL(GPIOA_BASE), pin_field(CONSOLE_TX_PIN, PIN_AF_OUTPUT_50MHZ));
  platform::clear_bits32(GPIO_CRL(GPIOA_BASE), pin_field(CONSOLE_RX_PIN, GPIO_PIN_CONFIG_MASK));
  platform::set_bits32(GPIO_CRL(GPIOA_BASE), pin_field(CONSOLE_RX_PIN, PIN_FLOATING_INPUT));

  platform::clear_bits16(USART_CR1(CONSOLE_PORT), USART_CR1_M);
  platform::clear_bits16(USART_CR1(CONSOLE_PORT), USART_CR1_PCE);
  platform::clear_bits16(USART_CR2(CONSOLE_PORT), USART_CR2_STOP);
  platform::write16(USART_BRR(CONSOLE_PORT), CONSOLE_BRR);
  platform::set_bits16(USART_CR1(CONSOLE_PORT), USART_CR1_TE | USART_CR1_RE);
  platform::set_bits16(USART_CR1(CONSOLE_PORT), USART_CR1_UE);
}

void uart2_putChar(char zeichen) {
  while ((platform::read16(USART_SR(CONSOLE_PORT)) & USART_SR_TXE) == 0) {
  }
  platform::write16(USART_DR(CONSOLE_PORT), static_cast<std::uint8_t>(zeichen));
}

void uart2_putString(const char* string) {
  for (; *string != '\0'; ++string) uart2_putChar(*string);
}

extern "C" void SysTick_Handler() { STD_IncTick(); }

void configNexObjects() {
  for (const NexObjectName& record : NEX_OBJECT_NAMES) {
    NexEventObj_Init(record.obj, RECORD_PAGE_ID, RECORD_COMPONENT_ID, record.name);
  }
}

void pumpe(bool state) { actuator(&pumpeInd, PUMP, state); }
void grob(bool state) { actuator(&grobInd, COARSE_VALVE, state); }
void fein(bool state) { actuator(&feinInd, FINE_VALVE, state); }
void leerBlasen(bool state) { actuator(&leerInd, BLOW_OUT_VALVE, state); }
void fehler(bool state) { actuator(&fehlerInd, ERROR_LAMP, state); }

void fuellstand(std::int8_t value) {
  if (value < BAR_MIN || value > BAR_MAX) value = BAR_MIN;
  NexProgressBar_setValue(&fuellstandInd, static_cast<std::uint32_t>(value));
}

std::uint8_t toPercent(std::uint8_t value, std::uint8_t max) {
  if (max == 0) return 0;
  if (value > max) value = max;
  const std::uint32_t scaled = static_cast<std::uint32_t>(value) * PERCENT + max / 2u;
  return static_cast<std::uint8_t>(scaled / max);
}

void setFuellstand(std::uint8_t value) {
  char buf[LEVEL_TEXT_SIZE];
  std::snprintf(buf, sizeof buf, "%u l", static_cast<unsigned>(value));
  NexText_setText(&fuellstandText, buf);
  fuellstand(static_cast<std::int8_t>(toPercent(value, LEVEL_SCALE)));
}

int SwitchesToInt() {
  int result = 0;
  for (unsigned i = 0; i < LEVEL_LINE_COUNT; ++i) {
    if (line_low(Switch[i])) result |= 1 << i;
  }
  return result;
}

int main() {
  NexEventObj* nextlisten_list[LISTEN_LIST_SIZE];
  bool leerGeblasen = false;
  bool leitungBenutzt = false;
  std::uint8_t istWert = 0;
  std::uint16_t effektiverWert = 0;
  const int time = AFTER_RUN_STEP_MS;
  const std::uint32_t resetFlags = RCC_TakeResetFlags();
  const FaultRecord* fault = TakeFaultRecord();

  PortConfig();
  uart2_init();
  nextlisten_list[0] = nullptr;
  configNexObjects();
  Nex_Init(0);
  fuellstand(0);
  fehler(false);
  leerBlasen(false);
  fein(false);
  grob(false);
  pumpe(false);
  wait_sys_ms(START_WAIT_MS);
  leerGeblasen = false;
  leitungBenutzt = false;
  uart2_putString(BANNER);
  // After a reset that was not a power-on the key must be let go first.
  bool tasteGesperrt = uart2_putResetGrund(resetFlags, fault);
  IWDG_Start(WATCHDOG_PRESCALER, WATCHDOG_RELOAD);

  for (;;) {
    IWDG_ReloadCounter();
    Nex_Event_Loop(nextlisten_list);
    wait_sys_ms(PASS_WAIT_MS);
    istWert = static_cast<std::uint8_t>(SwitchesToInt());
    effektiverWert = static_cast<std::uint16_t>((istWert + nachlaufOffset) & LOW_16_BITS);

    if (startTaste(line_low(Switch[SWITCH_START_KEY]), &tasteGesperrt)) {
      // Fill step: the pump runs while the key is held, the valves by the level.
      leerGeblasen = true;
      leitungBenutzt = false;
      pumpe(true);
      if (effektiverWert <= FINE_VALVE_MAX_LEVEL) {
        fein(true);
        leitungBenutzt = true;
      } else {
        fein(false);
      }
      if (effektiverWert <= COARSE_VALVE_MAX_LEVEL) {
        grob(true);
        leitungBenutzt = true;
      } else {
        grob(false);
      }
      setFuellstand(static_cast<std::uint8_t>(effektiverWert & LOW_8_BITS));
      wait_sys_ms(FILL_WAIT_MS);
    } else if (leerGeblasen) {
      // Blow-out step: close everything, blow the line out, with an after-run
      // that raises the offset when the last fill step left a valve open.
      pumpe(false);
      grob(false);
      fein(false);
      leerBlasen(true);
      if (leitungBenutzt) {
        for (std::uint8_t i = 0; i < AFTER_RUN_STEPS; ++i) {
          wait_sys_ms(static_cast<std::uint32_t>(time));
          nachlaufOffset = nachlaufOffset + 1;
          setFuellstand(static_cast<std::uint8_t>((istWert + nachlaufOffset) & LOW_8_BITS));
        }
      } else {
        wait_sys_ms(BLOW_OUT_MS);
      }
      leerBlasen(false);
      leerGeblasen = false;
    }
  }
}
