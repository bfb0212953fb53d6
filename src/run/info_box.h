#pragma once

// Starts the information box thread. 0 when started, 1 when not.
int ShowInfoBox();
// Waits until the box has been closed.
void WaitForInfoBox();
