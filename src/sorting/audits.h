#pragma once

void RunAudits();
void PrintPatternMatchCounts();

// The audits chosen in RunOptions over rows[0] .. rows[count - 1], each name
// starting `offset` bytes into its row. RunAudits passes the catalogue;
// tests pass rows of their own.
void RunAuditsOver(const char* const* rows, int count, int offset);
