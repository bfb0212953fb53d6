#include "scan/file_record.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "scan/image_rules.h"
#include "scan/walk.h"

namespace {

// The record this thread fills, or nullptr.
thread_local FileRecord* Recording = nullptr;

// A new step of the record this thread fills; nullptr when there is no
// memory for it, which is noted, so that the worker hands the file back
// (nothing a record holds may throw into the container reading the file).
RecordStep* AddStep(RecordStep::Kind kind) {
  try {
    RecordStep& step = Recording->steps.emplace_back();
    step.kind = kind;
    return &step;
  } catch (const std::bad_alloc&) {
    platform::NoteShortage();
    return nullptr;
  }
}

void HoldMessage(const char* text, size_t size) {
  try {
    Recording->text.append(text, size);
  } catch (const std::bad_alloc&) {
    platform::NoteShortage();
    return;
  }
  if (RecordStep* step = AddStep(RecordStep::Kind::Message)) step->textEnd = Recording->text.size();
}

void HoldFailure() { AddStep(RecordStep::Kind::Failure); }

// Text of a step that ends where the step says: false when there is no
// memory for it.
bool HoldText(const char* text) {
  try {
    Recording->text += text;
  } catch (const std::bad_alloc&) {
    platform::NoteShortage();
    return false;
  }
  return true;
}

void HoldOutcome(const char* entry, FileStatus status, const std::string& reason) {
  size_t at = Recording->text.size();
  if (!HoldText(entry) || !HoldText(reason.c_str())) {
    Recording->text.resize(at);
    return;
  }
  RecordStep* step = AddStep(RecordStep::Kind::Outcome);
  if (!step) {
    Recording->text.resize(at);
    return;
  }
  step->status = status;
  step->nameEnd = at + std::strlen(entry);
  step->textEnd = Recording->text.size();
}

void HoldLine(const std::string& name, const std::string& line) {
  try {
    Recording->text.reserve(Recording->text.size() + name.size() + line.size());
  } catch (const std::bad_alloc&) {
    platform::NoteShortage();
    return;
  }
  RecordStep* step = AddStep(RecordStep::Kind::OutputLine);
  if (!step) return;
  Recording->text += name;
  step->nameEnd = Recording->text.size();
  Recording->text += line;
  step->textEnd = Recording->text.size();
}

}  // namespace

void FileRecord::Clear() {
  steps.clear();
  text.clear();
  identity = platform::FileIdentity{};
  imagesRead.store(0, std::memory_order_relaxed);
}

void BeginRecording(FileRecord& record) {
  record.Clear();
  Recording = &record;
  HeldMessageSink = HoldMessage;
  HeldLineSink = HoldLine;
  HeldFailureSink = HoldFailure;
  HeldOutcomeSink = HoldOutcome;
}

void EndRecording() {
  Recording->identity = IdentityOfFileRead;
  Recording = nullptr;
  HeldMessageSink = nullptr;
  HeldLineSink = nullptr;
  HeldFailureSink = nullptr;
  HeldOutcomeSink = nullptr;
}

bool RecordingImages() { return Recording != nullptr; }

void RecordImage(const ImageChecks& checks) {
  size_t at = Recording->text.size();
  if (!HoldText(ImageEntryName ? ImageEntryName : "")) return;
  RecordStep* step = AddStep(RecordStep::Kind::Image);
  if (!step) {
    Recording->text.resize(at);
    return;
  }
  step->textEnd = Recording->text.size();
  step->fromArchive = imageFromArchive;
  step->extension = ImageExtension;
  step->checks = checks;
  if (imageFromArchive) Recording->imagesRead.fetch_add(1, std::memory_order_relaxed);
}

void RecordArchiveError(const char* kind, const char* text) {
  RecordStep* step = AddStep(RecordStep::Kind::ArchiveError);
  if (!step) return;
  step->logKind = kind;
  step->logText = text;
}

void RecordListing(int count, bool program, bool rarRules) {
  RecordStep* step = AddStep(RecordStep::Kind::Listing);
  if (!step) return;
  step->count = count;
  step->program = program;
  step->rarRules = rarRules;
}

void ApplyFileRecord(const FileRecord& record, const char* name) {
  IdentityOfFileRead = record.identity;
  size_t textAt = 0;
  static std::string entry;
  for (const RecordStep& step : record.steps) {
    switch (step.kind) {
      case RecordStep::Kind::Message:
        LogMessage("%.*s", static_cast<int>(step.textEnd - textAt), record.text.data() + textAt);
        textAt = step.textEnd;
        break;
      case RecordStep::Kind::Image:
        entry.assign(record.text, textAt, step.textEnd - textAt);
        textAt = step.textEnd;
        imageFromArchive = step.fromArchive;
        ImageExtension = step.extension;
        ImageEntryName = entry.c_str();
        ApplyImageChecks(step.checks, nullptr, name);
        imageFromArchive = 0;
        ImageEntryName = "";
        break;
      case RecordStep::Kind::Outcome:
        entry.assign(record.text, textAt, step.nameEnd - textAt);
        NoteUnread(name, entry.c_str(), step.status, record.text.substr(step.nameEnd, step.textEnd - step.nameEnd));
        textAt = step.textEnd;
        break;
      case RecordStep::Kind::OutputLine:
        AppendOutputLine(record.text.substr(textAt, step.nameEnd - textAt),
                         record.text.substr(step.nameEnd, step.textEnd - step.nameEnd));
        textAt = step.textEnd;
        break;
      case RecordStep::Kind::Failure:
        MarkFailedInPart();
        break;
      case RecordStep::Kind::ArchiveError:
        LogArchiveError(step.logKind, step.logText, name);
        break;
      case RecordStep::Kind::Listing:
        // The worker went on reading only where the rule lets the one
        // image through, so nothing it forbids follows in the record.
        if (!ApplyOneImageRule(step.count, step.program, name, step.rarRules)) return;
        break;
    }
  }
}

const unsigned char* ReadImageAgain(const char* name, const ImageChecks& checks) {
  // The walk's own record for it: its storage stays from one file to the next.
  static FileRecord again;
  const platform::FileIdentity read = IdentityOfFileRead;
  const int fromArchive = imageFromArchive;
  const char* extension = ImageExtension;
  // Recorded, so that nothing is said or done twice: only the bytes count.
  BeginRecording(again);
  DispatchFile(name);
  EndRecording();
  IdentityOfFileRead = read;
  imageFromArchive = fromArchive;
  ImageExtension = extension;
  const ImageChecks* now = nullptr;
  for (const RecordStep& step : again.steps) {
    if (step.kind != RecordStep::Kind::Image) continue;
    if (now) return nullptr;  // the one image of the rename modes, or none
    now = &step.checks;
  }
  if (!now || !(again.identity == read) || !now->formatOk || now->offset != checks.offset ||
      now->length != checks.length || now->crc != checks.crc || !ImageBuffer.data)
    return nullptr;
  return ImageBuffer.data.get() + now->offset;
}
