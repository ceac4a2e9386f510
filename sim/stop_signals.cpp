/*
 * Turns a signal into a flag: the handler only stores its number, and on_sample() throws later
 * from ordinary code, where unwinding is allowed.
 */
#include "sim/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace sim {

namespace {

// Set by the handler, which may do nothing else.
volatile std::sig_atomic_t g_signal = 0;

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = [](int signal) { g_signal = signal; };
  sigemptyset(&action.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
    sigaddset(&stops, signal);
  }
  // A blocked mask survives exec, so without this the handler might not run; ignored signals are
  // not in the set.
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

int stop_signal() { return g_signal; }

void InterruptCheck::on_sample(const Simulation&) {
  if (g_signal != 0) throw Interrupted{};
}

}  // namespace sim
