#include "display/NexProgressBar.h"

#include <cstdio>

#include "board/tellin_std.h"
#include "display/NexHardware_internal.h"

namespace {

char cmd[NEX_BUFFER_SIZE];

constexpr std::size_t VALUE_TEXT_SIZE = 10;
constexpr std::int32_t DECIMAL = 10;

}  // namespace

void NexProgressBar_setValue(NexEventObj* obj, std::uint32_t number) {
  char value[VALUE_TEXT_SIZE] = {};
  // A text that does not fit leaves the buffer empty.
  static_cast<void>(itoa_x(static_cast<std::int32_t>(number), value, sizeof value, DECIMAL));
  if (!Nex_CommandFits(std::snprintf(cmd, sizeof cmd, "%s.val=%s", obj->name, value))) return;  // refused whole
  Nex_SendCommand(cmd);
}
