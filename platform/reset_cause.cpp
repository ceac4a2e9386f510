#include "platform/reset_cause.h"

// Not cleared by start-up, so that it outlives the reset the handler asks for.
[[gnu::section(".noinit")]] FaultRecord fault_record;
