// The serial link to the touch display: link start-up, command sending, the
// event loop over received frames, the string-answer reader and the display
// port's receive interrupt.
//
// A command is an instruction's text followed by exactly three bytes 0xFF. A
// frame from the display is a code byte, a payload and three bytes 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>

// One component of the display project. The caller owns the record and its
// name; the link only reads it during a call.
struct NexEvent;
typedef struct NexEvent NexEventObj;

// A press or release handler: the record, the received frame's bytes (valid
// only during the call) and the frame's length.
typedef void (*NexEventHandler)(NexEventObj* obj, const std::uint8_t* frame, std::size_t size);

struct NexEvent {
  std::uint8_t pid;             // page id
  std::uint8_t cid;             // component id on that page
  const char* name;             // object name; every command for it begins with it
  NexEventHandler pushhandler;  // run on a press; may be null
  NexEventHandler pophandler;   // run on a release; may be null
};

// The display's answers to an instruction (return code frames).
enum {
  RET_INVALID = 0x00,
  RET_SUCCESSFUL = 0x01,
  RET_INVALID_COMP_ID = 0x02,
  RET_INVALID_PAGE_ID = 0x03,
  RET_INVALID_PIC_ID = 0x04,
  RET_INVALID_FONT_ID = 0x05,
  RET_INVALID_FILE_OP = 0x06,
  RET_INVALID_CRC = 0x09,
  RET_INVALID_BAUD = 0x11,
  RET_INVALID_WAFEFORM_CH_ID = 0x12,
  RET_INVALID_VAR_NAME = 0x1A,
  RET_INVALID_VAR_OP = 0x1B,
  RET_INVALID_ASSIGN_FAILED = 0x1C,
  RET_INVALID_EEPROM_FAILED = 0x1D,
  RET_INVALID_QUANTITY_PARAMETER = 0x1E,
  RET_IO_OP = 0x1F,
  RET_ESCAPE_CHAR = 0x20,
  RET_VAR_NAME_TOOLONG = 0x23,
};

// The code bytes of the display's other frames.
enum {
  RET_NEXT_STARTUP = 0x00,  // taken as a return code, like RET_INVALID
  RET_SERIAL_OVERFLOW = 0x24,
  RET_TOUCH_EVENT = 0x65,  // page id, component id, event value
  RET_CURR_PAGE = 0x66,
  RET_TOUCH_CORD_AWAKE = 0x67,
  RET_TOUCH_CORD_SLEEP = 0x68,
  RET_STRING = 0x70,  // the text's characters
  RET_NUM = 0x71,
  RET_AUTO_SLEEP = 0x86,
  RET_AUTO_WAKE = 0x87,
  RET_READY = 0x88,
  RET_SD_UPGRADE = 0x89,
  RET_TRANSPARENT_DATA_FIN = 0xFD,
  RET_TRANSPARENT_DATA_READY = 0xFE,
};

// Event values, the fourth byte of a touch event frame.
inline constexpr std::uint8_t D_PRESS = 1;
inline constexpr std::uint8_t D_RELEASE = 0;

// The highest return code: code bytes 0 up to it are return codes.
inline constexpr std::uint8_t DISPLAY_LAST_ERR = RET_VAR_NAME_TOOLONG;
// Response time-out of a request, in ticks (milliseconds).
inline constexpr std::uint32_t NEX_TIMEOUT = 100;

// Size of every command and frame buffer of the link and its components.
inline constexpr std::size_t NEX_BUFFER_SIZE = 100;

// Echo switch: while non-zero every command and every frame acted on is also
// written as text to the echo port (USART1). Set by Nex_Init.
extern std::uint8_t dbSerial_en;
// The last return code received from the display; 0xFF until the first.
extern std::uint8_t nex_lasterr;

// Starts the link, once, before any other operation of it: stores the echo
// switch, starts the millisecond tick, sets up the echo port (only when
// `dbSerial` is non-zero) and the display port with its receive interrupt,
// then sends "sendme", "bkcmd=2" and "page 0" with waits of 8, 5 and 5 ticks.
void Nex_Init(std::uint8_t dbSerial);

// Sends `cmd` and the three-byte terminator to the display, then, while the
// echo is on, ":CMD=" and `cmd` to the echo port. Awaits no answer. A command
// of more than 99 characters (94 while the echo is on) is refused whole:
// nothing is sent, nothing echoed. A null `cmd` is refused too.
void Nex_SendCommand(const char* cmd);

// Takes at most one complete frame off the receive queue and acts on it: a
// return code is stored in nex_lasterr; a touch event goes to the first record
// of `nex_listen_list` (null-terminated; the pointer itself may be null) with
// its page and component id, whose press or release handler runs; a ready
// frame gives the ready report on the echo port. Every other frame, and a
// touch frame of fewer than four bytes, is dropped. Returns at once when no
// complete frame is queued.
void Nex_Event_Loop(NexEventObj** nex_listen_list);

// Takes at most one complete frame off the receive queue. For a string answer
// it stores the text, cut to `len` - 1 characters and NUL-terminated, in
// `buffer` and answers its length; while the echo is on it also writes
// ":SRCV=" and the text to the echo port. A return code is stored in
// nex_lasterr and answers 0; any other frame is dropped and answers 0. With a
// null `buffer` or a `len` of 0 it answers 0 and leaves the queue alone.
std::uint16_t Nex_Recv_String(char* buffer, std::uint16_t len);

// The display port's interrupt handler: queues each received byte; a byte that
// finds the queue full is lost. Entered through the vector table only.
extern "C" void USART3_IRQHandler();
