#pragma once

void RunAudits();
void PrintPatternMatchCounts();
