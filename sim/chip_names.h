// The simulated chip's names that the twin uses as its own: the chip, its
// observers and configuration, virtual time, pins and serial bytes. The chip
// lives in namespace simchip and knows nothing of the twin.
#pragma once

#include "platform/host/chip.h"

namespace sim {

using simchip::BusFault;
using simchip::Chip;
using simchip::ChipConfig;
using simchip::ChipObserver;
using simchip::CpuCore;
using simchip::FaultReport;
using simchip::Pin;
using simchip::Port;
using simchip::ResetCause;
using simchip::SerialByte;
using simchip::Ticks;
using simchip::from_ms;
using simchip::from_us;
using simchip::kNever;
using simchip::kTicksPerSecond;
using simchip::kTicksPerUs;
using simchip::reset_cause_name;
using simchip::to_ns;
using simchip::to_us;

}  // namespace sim
