#include "display/NexHardware.h"

#include <cstdio>
#include <cstring>

#include "board/tellin_std.h"
#include "display/NexHardware_internal.h"
#include "display/nex_io.h"
#include "display/nex_queue.h"
#include "platform/nvic.h"
#include "platform/usart.h"

namespace {

queue nex_uart_input;

constexpr std::uint8_t NEX_NO_RETURN_CODE = 0xFF;  // nex_lasterr until the first return code
constexpr std::size_t FRAME_PAYLOAD_START = 1;     // the code byte comes first
constexpr std::uint8_t NEX_TERMINATOR_BYTE = 0xFF;
constexpr std::size_t NEX_TERMINATOR_LENGTH = 3;
constexpr char NEX_CMD_ECHO_PREFIX[] = ":CMD=";
constexpr std::size_t NEX_CMD_MAX_LENGTH = NEX_BUFFER_SIZE - 1;
constexpr std::size_t NEX_CMD_MAX_LENGTH_ECHO = NEX_CMD_MAX_LENGTH - (sizeof(NEX_CMD_ECHO_PREFIX) - 1);
constexpr std::size_t NEX_ECHO_SIZE = 20;  // the event loop's echo buffer

constexpr std::uint32_t NEX_SENDME_WAIT_MS = 8;
constexpr std::uint32_t NEX_COMMAND_WAIT_MS = 5;
constexpr std::uint8_t NEX_RX_PREEMPTION_PRIORITY = 0;
constexpr std::uint8_t NEX_RX_SUB_PRIORITY = 2;

// A touch event frame: code, page id, component id, event value.
constexpr std::size_t TOUCH_PAGE_ID = 1;
constexpr std::size_t TOUCH_COMPONENT_ID = 2;
constexpr std::size_t TOUCH_EVENT_VALUE = 3;
constexpr std::size_t TOUCH_FRAME_SIZE = 4;


// Sends a text to the echo port while the echo is on.
void echo(const char* text) {
  if (dbSerial_en != 0) USART_SendString(USART1, text);
}

void dispatch_touch_event(NexEventObj** list, const std::uint8_t* frame, std::size_t size) {
  const std::uint8_t pid = frame[TOUCH_PAGE_ID];
  const std::uint8_t cid = frame[TOUCH_COMPONENT_ID];
  const std::uint8_t event = frame[TOUCH_EVENT_VALUE];
  if (dbSerial_en != 0) {
    char text[NEX_ECHO_SIZE];
    std::snprintf(text, sizeof text, ":TE=%x;%x;%x", pid, cid, event);
    echo(text);
  }
  for (NexEventObj** entry = list; *entry != nullptr; ++entry) {
    NexEventObj* obj = *entry;
    if (obj->pid != pid || obj->cid != cid) continue;
    // Only the first matching record is looked at.
    if (event == D_PRESS && obj->pushhandler != nullptr) obj->pushhandler(obj, frame, size);
    if (event == D_RELEASE && obj->pophandler != nullptr) obj->pophandler(obj, frame, size);
    return;
  }
}

}  // namespace

std::uint8_t dbSerial_en = 0;
std::uint8_t nex_lasterr = NEX_NO_RETURN_CODE;

queue* nex_uart_input_queue() { return &nex_uart_input; }

std::size_t Nex_CommandLimit() {
  return dbSerial_en != 0 ? NEX_CMD_MAX_LENGTH_ECHO : NEX_CMD_MAX_LENGTH;
}

void Nex_Init(std::uint8_t dbSerial) {
  dbSerial_en = dbSerial;
  SysTickConfig();
  if (dbSerial_en != 0) {
    USART_DeInit(USART1);
    USART1_Init();
  }
  queue_reset(&nex_uart_input);
  USART_DeInit(USART3);
  USART3_Init();

  NVIC_InitTypeDef nvic;
  nvic.NVIC_IRQChannel = USART3_IRQ;
  nvic.NVIC_IRQChannelPreemptionPriority = NEX_RX_PREEMPTION_PRIORITY;
  nvic.NVIC_IRQChannelSubPriority = NEX_RX_SUB_PRIORITY;
  nvic.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&nvic);
  USART_ITConfig(USART3, USART_IT_RXNE, ENABLE);

  Nex_SendCommand("sendme");
  wait_sys_ms(NEX_SENDME_WAIT_MS);
  Nex_SendCommand("bkcmd=2");
  wait_sys_ms(NEX_COMMAND_WAIT_MS);
  Nex_SendCommand("page 0");
  wait_sys_ms(NEX_COMMAND_WAIT_MS);
}

void Nex_SendCommand(const char* cmd) {
  if (cmd == nullptr) return;
  const std::size_t limit = Nex_CommandLimit();
  if (strlen_s(cmd, limit + 1) > limit) return;  // refused whole: neither sent nor echoed

  USART_SendString(USART3, cmd);
  for (std::size_t i = 0; i < NEX_TERMINATOR_LENGTH; ++i) USART_SendByte(USART3, NEX_TERMINATOR_BYTE);

  // The echo is the prefix and then the command, sent one after the other:
  // the same bytes as the two formatted into one buffer (the command limit
  // keeps them within it), without that buffer on the stack of every command.
  echo(NEX_CMD_ECHO_PREFIX);
  echo(cmd);
}

std::size_t display_read(std::uint8_t* out, std::size_t out_size) {
  // No frame begins with 0xFF: a 0xFF where the code byte would be is left
  // over from a terminator whose frame was cut (line noise, a stray byte, a
  // frame too long for the queue). Counted towards the next terminator it
  // would end every later frame one byte early and leave a 0xFF behind again,
  // so the link would take no frame until chance realigned it; such bytes are
  // dropped. The ring holds at most QUEUE_SIZE - 1 bytes and the interrupt
  // cannot pass read_offset, which only moves after the loop.
  std::size_t pos = nex_uart_input.read_offset;
  for (std::size_t skipped = 0; skipped < QUEUE_SIZE - 1; ++skipped) {
    if (pos == nex_uart_input.write_offset) break;
    if (nex_uart_input.q[queue_next_slot(pos)] != NEX_TERMINATOR_BYTE) break;
    pos = queue_next_slot(pos);
  }
  nex_uart_input.read_offset = pos;

  // Scanning with a position of its own leaves read_offset, and so the slots
  // the interrupt may not overwrite, alone until a whole frame is there; the
  // queue's end is found by comparing offsets, so a received 0x81 is data.
  std::size_t ff_count = 0;
  for (std::size_t i = 0; i < out_size; ++i) {
    if (pos == nex_uart_input.write_offset) break;
    pos = queue_next_slot(pos);
    const std::uint8_t byte = nex_uart_input.q[pos];
    if (byte == NEX_TERMINATOR_BYTE) {
      ++ff_count;
    } else {
      out[i] = byte;
    }
    if (ff_count == NEX_TERMINATOR_LENGTH) {
      nex_uart_input.read_offset = pos;
      return i + 1 - NEX_TERMINATOR_LENGTH;
    }
  }
  // The bytes looked at fill the queue and none ends a frame: a full queue
  // would stay full for ever and drop all that arrives, so they are dropped.
  // The test is on the scanned bytes alone, so a byte the interrupt stores
  // meanwhile can neither make nor spoil the decision.
  if (queue_next_slot(pos) == nex_uart_input.read_offset) nex_uart_input.read_offset = pos;
  return 0;
}

void ready_event(const std::uint8_t* out, std::size_t size) {
  if (dbSerial_en == 0) return;
  echo(";RE=");
  for (std::size_t i = FRAME_PAYLOAD_START; i < size; ++i) USART_SendByte(USART1, out[i]);
}

void Nex_Event_Loop(NexEventObj** nex_listen_list) {
  std::uint8_t frame[NEX_BUFFER_SIZE] = {};  // zeroed: skipped 0xFF positions read as 0
  const std::size_t size = display_read(frame, sizeof frame);
  if (size == 0) return;

  const std::uint8_t code = frame[0];
  if (code <= DISPLAY_LAST_ERR) {
    nex_lasterr = code;
    if (dbSerial_en != 0) {
      char text[NEX_ECHO_SIZE];
      std::snprintf(text, sizeof text, ":ER=%x", code);
      echo(text);
    }
  } else if (code == RET_TOUCH_EVENT) {
    // A touch frame of fewer than four bytes would hand on bytes never received.
    if (nex_listen_list != nullptr && size >= TOUCH_FRAME_SIZE) {
      dispatch_touch_event(nex_listen_list, frame, size);
    }
  } else if (code == RET_READY) {
    ready_event(frame, size);
  }
}

std::uint16_t Nex_Recv_String(char* buffer, std::uint16_t len) {
  if (buffer == nullptr || len == 0) return 0;

  char temp[NEX_BUFFER_SIZE] = {};  // zeroed: skipped 0xFF positions end the text
  const std::size_t size = display_read(reinterpret_cast<std::uint8_t*>(temp), sizeof temp);
  if (size == 0) return 0;

  const auto code = static_cast<std::uint8_t>(temp[0]);
  if (code <= DISPLAY_LAST_ERR) {
    nex_lasterr = code;
    return 0;
  }
  if (code != RET_STRING) return 0;

  const std::size_t n = size < len ? size : len;
  std::strncpy(buffer, &temp[FRAME_PAYLOAD_START], n - 1);
  buffer[n - 1] = '\0';
  const auto result = static_cast<std::uint16_t>(strlen_s(buffer, len));

  // The echo line is built in the frame buffer, where ":SRCV=", the text and
  // the NUL fit only for texts of up to 93 characters: the echo of a 94- or
  // 95-character text is cut after its 93rd character. The stored text and the
  // result are not affected.
  if (dbSerial_en != 0) {
    std::snprintf(temp, sizeof temp, ":SRCV=%s", buffer);
    echo(temp);
  }
  return result;
}

extern "C" void USART3_IRQHandler() {
  if (USART_GetITStatus(USART3, USART_IT_RXNE) != SET) return;
  const auto byte = static_cast<std::uint8_t>(USART_ReceiveData(USART3));
  // A byte that finds the queue full is lost.
  static_cast<void>(queue_append_char(&nex_uart_input, byte));
}
