#pragma once

// Starts the information box thread where a box is wanted. 0 when started
// or not wanted, 1 when it could not be started.
int ShowInfoBox();
// Waits until the box has been closed.
void WaitForInfoBox();
