// Ctrl-C, SIGTERM (a timeout, a CI cancel) and SIGHUP (a closed terminal)
// stop a run at its next sample; the run still writes its trace, its VCD and
// its summary.
#pragma once

#include "sim/events.h"

namespace sim {

// Catches the three stop signals from here on. A signal the parent had
// ignored (nohup) stays ignored; one it had blocked is let through.
void catch_stop_signals();

// The stop signal caught, or 0.
int stop_signal();

// Thrown by InterruptCheck: a stop signal has come.
struct Interrupted {};

// At every sample: throws Interrupted once a stop signal has come.
class InterruptCheck : public EventSink {
 public:
  void on_sample(const Simulation& sim) override;
};

}  // namespace sim
