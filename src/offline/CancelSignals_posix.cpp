#include "offline/CancelSignals_posix.h"

#include <signal.h>

#include "run/RunState.h"

namespace {

void OnCancelSignal(int) { g_bCancelled = 1; }

}  // namespace

void InstallCancelSignals() {
  struct sigaction action = {};
  action.sa_handler = &OnCancelSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}
