#include "run/info_box.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace {

// Shows the box and marks it closed when the user has dismissed it.
void InfoBoxThread() {
  char text[200];
  snprintf(text, sizeof text, "Dorv%s (V%s)\n%s", SystemCode, ProgramVersion,
           "Files are never overwritten: clashes go to PCEDupes.\n");
  platform::ShowInfoWindow("DorvSuite Info", text);
  InfoBoxOpen = false;
}

}  // namespace

int ShowInfoBox() {
  // Nobody at a console of the tool's own: scripts and other programs
  // that started it are not kept waiting for an OK.
  if (!platform::InfoWindowWanted()) return 0;
  InfoBoxOpen = true;
  unsigned errorCode = 0;
  if (!platform::StartDetachedThread(InfoBoxThread, errorCode)) {
    InfoBoxOpen = false;
    LogMessage("GUI Startup Error: %u\n", errorCode);
    return 1;
  }
  return 0;
}

void WaitForInfoBox() {
  while (InfoBoxOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
