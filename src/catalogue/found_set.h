// Which catalogue entries the user has: the found set (DorvPCE.db) and the
// Have, Miss and duplicate lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "catalogue/catalogue.h"

// Copies per entry of the loaded catalogue; wide enough never to wrap. An
// entry is found when its total is not 0.
struct FoundCountsState {
  std::vector<int64_t> total = std::vector<int64_t>(CatalogueSize);    // 1 when an earlier run found it, plus this run's copies
  std::vector<int64_t> thisRun = std::vector<int64_t>(CatalogueSize);  // copies identified in this run
};
extern FoundCountsState FoundCounts;

// Nothing found, one pair of counters per entry of the loaded catalogue; no
// journal open, no lock held.
void ResetFoundCounts();

// Clears FoundCounts, fills the numeric CRC columns and loads the earlier
// finds: from the loaded catalogue's record (DorvPCE.db for the built-in
// table), else from PCEHave.txt. Always 1.
int PrepareCatalogue();
// 1 when DorvPCE.db (beside the executable) was read, 0 otherwise.
int LoadFoundSet();
// Marks the names of PCEHave.txt (in StartFolder) as found.
void ReadHaveList();
// The journal beside the record: one fixed-size entry per new find of a
// run, written at once, so that a run stopped before it could replace the
// record loses no find. JournalFind appends one (making this run's journal
// at the first); it is false when the find could not be made safe there
// (the journal could not be made or written, said once), and then nothing
// may happen that only the record would remember. MergeJournal marks what one journal holds (a torn last
// entry is ignored); MergeJournals marks what every journal beside the
// record holds. Nothing with NODB.
bool JournalFind(int entry);
// Takes back the entry JournalFind just wrote, for a find that was not
// made after all (the image was not moved, and is not counted).
void WithdrawFind(int entry);
void MergeJournal(FILE* file);
void MergeJournals();

// Starts the replacement of the record: takes the lock beside it (waiting a
// few seconds; a run that cannot have it says so and leaves the record to
// the next run) and marks what the record and the journals hold now, so
// that the lists and the record are the union of every run's finds. Called
// before WriteMissList; WriteHaveList ends it (and begins it itself when it
// was not).
void BeginRecordUpdate();
// Whether an entry is one you lack: not found, no placeholder, and (Listed)
// in PCEMiss.txt, or (Excluded) not counted as missing by its sort pattern.
enum class Missing { No, Excluded, Listed };
Missing MissingState(int entry);
// PCEMiss.txt and its header line on the console.
void WriteMissList();
// PCEHave.txt, DorvPCE.db (replaced whole, never left shorter), PCEDupesG.txt
// and PCEDupesL.txt, with their console lines.
void WriteHaveList();
