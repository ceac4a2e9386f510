/*
 * Formats display commands into one shared buffer, sends them, and for a read polls the receive
 * queue until text or time-out.
 */
#include "display/NexButton.h"

#include <cstdio>

#include "board/tellin_std.h"
#include "display/NexHardware_internal.h"
#include "platform/access.h"

namespace {

// Both functions overwrite it, so their calls must not overlap.
char cmd[NEX_BUFFER_SIZE];

}  // namespace

void NexBut_setText(NexEventObj* obj, const char* buffer) {
  if (!Nex_CommandFits(std::snprintf(cmd, sizeof cmd, "%s.txt=\"%s\"", obj->name, buffer))) return;  // refused whole
  Nex_SendCommand(cmd);
}

std::uint16_t NexBut_getText(NexEventObj* obj, char* buffer, std::uint16_t len) {
  if (!Nex_CommandFits(std::snprintf(cmd, sizeof cmd, "get %s.txt", obj->name))) return 0;  // refused whole
  Nex_SendCommand(cmd);

  const std::uint32_t start = uwTick;
  while (uwTick - start <= NEX_TIMEOUT) {
    // Takes at most one frame per pass; 0 also covers return codes and empty texts, so polling
    // goes on.
    const std::uint16_t result = Nex_Recv_String(buffer, len);
    if (result != 0) return result;
    platform::cpu_relax();
  }
  return 0;
}
