// The plain record of one file read ahead of its turn: what its container
// reported, what its images' bytes gave and what an archive's listing
// held, in the order a scan at its turn would report them. The container's
// reading fills it on a worker thread; the walk applies it at the file's
// turn, which is where every message is given out, every image identified,
// the one-image rule applied and every rename and move done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/report.h"
#include "scan/identify.h"

struct RecordStep {
  enum class Kind : unsigned char { Message, Image, ArchiveError, OutputLine, Listing, Failure, Outcome };
  Kind kind = Kind::Message;
  size_t textEnd = 0;              // Message, OutputLine, Image, Outcome: its text ends here in FileRecord::text
  size_t nameEnd = 0;              // OutputLine: the output file's name, then the line;
                                   // Outcome: the entry's name, then the reason
  FileStatus status = FileStatus::Skipped;  // Outcome: a file or entry that gave no image
  int fromArchive = 0;             // Image: imageFromArchive and ImageExtension as they were
                                   // (its text: ImageEntryName)
  const char* extension = "";
  ImageChecks checks;
  const char* logKind = nullptr;   // ArchiveError: the log's kind and the line's text
  const char* logText = nullptr;   // (string literals of the containers)
  int count = 0;                   // Listing: the archive's candidates,
  bool program = false;            // whether it holds a program file
  bool rarRules = false;           // and which rules of a missing image apply
};

struct FileRecord {
  std::vector<RecordStep> steps;
  std::string text;                  // the messages' texts, one after another
  platform::FileIdentity identity;   // which file was read (IdentityOfFileRead)
  // Images out of the archive recorded so far, which the walk shows on the
  // progress line while it waits for the record.
  std::atomic<uint64_t> imagesRead{0};
  // Emptied for the next file; the storage stays, so that no file costs an
  // allocation once the records have grown to the common sizes.
  void Clear();
};

// From here until EndRecording this thread's scan of a file records into
// `record` instead of acting: LogMessage, IdentifyImage, LogArchiveError
// and ApplyOneImageRule add steps.
void BeginRecording(FileRecord& record);
void EndRecording();
bool RecordingImages();
void RecordImage(const ImageChecks& checks);
void RecordArchiveError(const char* kind, const char* text);
void RecordListing(int count, bool program, bool rarRules);

// Does what the record holds, for the file `name`, on the walking thread.
void ApplyFileRecord(const FileRecord& record, const char* name);

// While a record is applied: the file `name` read once more, on the walking
// thread and silently, for the bytes of its image whose `checks` the record
// holds (a repair needs them). The image's bytes past any header, in this
// thread's ImageBuffer; nullptr when the name no longer leads to the file
// read or its image is no longer the one identified.
const unsigned char* ReadImageAgain(const char* name, const ImageChecks& checks);
