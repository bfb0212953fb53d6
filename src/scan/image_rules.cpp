/*
 * Decides from names, sizes and candidate counts which files and archive entries are worked on,
 * and turns a refusal into log lines and a report row. The name tests share one suffix matcher,
 * and a DAT catalogue can also admit an entry by size. Containers count their candidates first and
 * then ask the one-image rule whether to read on. While images are being recorded, that rule and
 * the archive error log store their input instead of writing output.
 */
#include "scan/image_rules.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_state.h"
#include "scan/file_record.h"
#include "sorting/sorting_config.h"

// Compares the end of the name with each dotted element in turn. With ".bin.pce" and "GAME.PCE",
// ".bin" fails and the four characters ".PCE" match ".pce". An empty list matches nothing, and an
// element cannot contain a second dot.
bool ExtensionInList(const char* list, const char* name) {
  size_t nameLength = std::strlen(name);
  const char* element = list;
  while (*element) {
    // The search starts past the element's own dot; finding that dot again would give length 0 and
    // the loop would never advance.
    const char* end = std::strchr(element + 1, '.');
    if (!end) end = element + std::strlen(element);
    size_t length = static_cast<size_t>(end - element);
    if (length == 1) return true;  // a lone "." takes every name
    if (nameLength >= length) {
      const char* tail = name + nameLength - length;
      size_t i = 0;
      while (i < length && std::tolower(static_cast<unsigned char>(tail[i])) ==
                               std::tolower(static_cast<unsigned char>(element[i])))
        ++i;
      if (i == length) return true;
    }
    element = end;
  }
  return false;
}

bool IsImageName(const char* name) { return ExtensionInList(ExtensionList.c_str(), name); }

bool SizeMakesCandidates() { return Catalogue.fromDat && RowSizesKnown(); }

bool IsCandidateImage(const char* name, uint64_t size) {
  return IsImageName(name) || (Catalogue.fromDat && IsRowImageSize(size));
}

bool IsSplitPartName(const char* name) { return ExtensionInList(".1", name) || ExtensionInList(".078", name); }

bool IsProgramName(const char* name) { return !RunOptions.fixedFolderMove && ExtensionInList(".exe", name); }

bool IdentifiesEveryImage() { return RunOptions.listMode || RunOptions.scanMode; }

namespace {

constexpr const char* NoImage = "no image in the archive";

bool ArchiveSkipped(int count, bool program) { return !RunOptions.fixedFolderMove && (count > 1 || program); }

// The report row names the program file first, but the log can get both lines: a program with
// three images logs both, a program with none logs neither.
void ReportArchiveSkip(int count, const char* name, bool programFlag) {
  if (IdentifiesEveryImage()) return;
  NoteUnread(name, nullptr, FileStatus::Skipped,
             programFlag ? "a program file in the archive" : "several images in the archive");
  if (programFlag) {
    if (count == 0) return;
    LogMessage("Please don't rename emulator distros ... skipping %s\n", ShownName(name).c_str());
  }
  if (count > 1) LogMessage("Multiple ROMS found in %s ... skipping\n", ShownName(name).c_str());
}

}  // namespace

bool ApplyOneImageRule(int count, bool program, const char* name, bool rarRules) {
  bool skipped = ArchiveSkipped(count, program);
  bool noImage = !skipped && count == 0 && !rarRules && !IdentifiesEveryImage();
  // Settled before the recording branch, so both paths return the same answer. Under the RAR rules
  // a count of 0 still goes on in rename modes.
  bool goesOn = !skipped && !noImage && !IdentifiesEveryImage();
  if (RecordingImages()) {
    RecordListing(count, program, rarRules);  // the messages come at the file's turn
    return goesOn;
  }
  if (skipped) ReportArchiveSkip(count, name, program);
  if (noImage) ReportNoImage(name, rarRules);
  // List and scan runs say nothing of an archive without images.
  if (count == 0 && IdentifiesEveryImage()) NoteUnread(name, nullptr, FileStatus::Skipped, NoImage);
  return goesOn;
}

void ReportNoImage(const char* name, bool rarRules) {
  NoteUnread(name, nullptr, FileStatus::Skipped, NoImage);
  // Quiet drops only the log line; the report row is already noted.
  if (rarRules && RunOptions.quiet) return;
  LogMessage("NO %s %s found in %s\n", SystemDisplayName, "ROMS", ShownName(name).c_str());
}

void ReportEntryUnread(const char* name, const char* entryName) {
  LogMessage("Error reading %s ... skipping\n", ShownName(name).c_str());
  NoteUnread(name, entryName, FileStatus::Damaged, "cannot be read");
}

void ReportUnopenedFile(const char* name, int error) {
  ReportCannotOpen(ShownName(name), error);
  NoteUnread(name, nullptr, FileStatus::Skipped, "cannot be opened: " + platform::ErrorText(error));
}

void NoteDamagedArchive(const char* name, const char* reason) {
  NoteUnread(name, nullptr, FileStatus::Damaged, reason);
}

void LogArchiveError(const char* kind, const char* text, const char* name) {
  if (RecordingImages()) {
    RecordArchiveError(kind, text);  // the log is written at the file's turn
    return;
  }
  std::string shown = ShownName(name);
  // When the error file cannot be appended to, the log line is dropped too.
  if (!AppendOutputLine(std::string(FamilyWord) + "_" + kind, std::string(text) + " " + shown + "\n")) return;
  LogMessage("%s %s\n", text, shown.c_str());
}
