/*
 * Brings up two serial ports through one shared sequence, with their own pins, clocks and baud
 * rates, and sends bytes by polling. A port's set-up must come before output on it, since sending
 * waits for that port's status flag.
 */
#include "display/nex_io.h"

#include "platform/gpio.h"
#include "platform/rcc.h"

namespace {

constexpr std::uint32_t ECHO_BAUD = 115200;
constexpr std::uint32_t DISPLAY_BAUD = 9600;

// The pattern both ports share: transmit pin, then receive pin, then the port
// from the library's defaults with only the baud rate changed, then on.
void usart_setup(USART_TypeDef* usart, GPIO_TypeDef* port, std::uint16_t tx_pin,
                 std::uint16_t rx_pin, std::uint32_t baud) {
  GPIO_InitTypeDef pin;
  GPIO_StructInit(&pin);
  pin.GPIO_Pin = tx_pin;
  pin.GPIO_Mode = GPIO_Mode_AF_PP;
  GPIO_Init(port, &pin);
  pin.GPIO_Pin = rx_pin;
  pin.GPIO_Mode = GPIO_Mode_IN_FLOATING;
  GPIO_Init(port, &pin);

  USART_InitTypeDef format;
  USART_StructInit(&format);
  format.USART_BaudRate = baud;
  USART_Init(usart, &format);

  USART_ClockInitTypeDef clock;
  USART_ClockStructInit(&clock);
  USART_ClockInit(usart, &clock);

  USART_Cmd(usart, ENABLE);
}

}  // namespace

void USART1_Init() {
  // Clocks come first: without them, writes to the pin and port registers have no effect.
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA | RCC_APB2Periph_USART1, ENABLE);
  usart_setup(USART1, GPIOA, GPIO_Pin_9, GPIO_Pin_10, ECHO_BAUD);
}

void USART3_Init() {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB, ENABLE);
  // USART3 sits on APB1 while port B sits on APB2, hence two calls.
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
  usart_setup(USART3, GPIOB, GPIO_Pin_10, GPIO_Pin_11, DISPLAY_BAUD);
}

void USART_SendByte(USART_TypeDef* USARTx, std::uint8_t byte) {
  // A byte written while TXE is clear would overwrite the one still waiting in the data register.
  while (USART_GetFlagStatus(USARTx, USART_FLAG_TXE) == RESET) {
  }
  USART_SendData(USARTx, byte);
}

void USART_SendString(USART_TypeDef* USARTx, const char* str) {
  for (; *str != '\0'; ++str) USART_SendByte(USARTx, static_cast<std::uint8_t>(*str));
}
