/*
 * Keeps what reading a file yields as ordered steps over one shared text, and replays them later.
 * Between BeginRecording and EndRecording the sinks and the Record functions append to the record
 * that Recording points to, which must stay alive until then. They do not test that pointer, so
 * they need an open recording.
 */
#include "scan/file_record.h"

#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "scan/image_rules.h"

namespace {

// The record this thread fills, or nullptr.
thread_local FileRecord* Recording = nullptr;

// A new step of the record this thread fills.
RecordStep& AddStep(RecordStep::Kind kind) {
  // The reference holds only until the next step is added, since a growing vector moves its steps.
  RecordStep& step = Recording->steps.emplace_back();
  step.kind = kind;
  return step;
}

void HoldMessage(const char* text, size_t size) {
  Recording->text.append(text, size);
  // Only the end is stored, after the append: messages of 2 and 3 characters get textEnd 2 and 5,
  // and each starts where the one before ended.
  AddStep(RecordStep::Kind::Message).textEnd = Recording->text.size();
}

void HoldLine(const std::string& name, const std::string& line) {
  RecordStep& step = AddStep(RecordStep::Kind::OutputLine);
  Recording->text += name;
  step.nameEnd = Recording->text.size();
  Recording->text += line;
  step.textEnd = Recording->text.size();
}

}  // namespace

void FileRecord::Clear() {
  steps.clear();
  text.clear();
  identity = platform::FileIdentity{};
}

void BeginRecording(FileRecord& record) {
  record.Clear();
  Recording = &record;
  HeldMessageSink = HoldMessage;
  HeldLineSink = HoldLine;
}

void EndRecording() {
  // Has to come before Recording is cleared, as the record is reached through it.
  Recording->identity = ReadFileIdentity;
  Recording = nullptr;
  HeldMessageSink = nullptr;
  HeldLineSink = nullptr;
}

bool RecordingImages() { return Recording != nullptr; }

void RecordImage(const ImageChecks& checks) {
  RecordStep& step = AddStep(RecordStep::Kind::Image);
  // Both values are per thread, so they travel in the step to the thread that applies it. The
  // extension is kept as a pointer, so its characters must outlive the record.
  step.fromArchive = imageFromArchive;
  step.extension = ImageExtension;
  step.checks = checks;
}

void RecordArchiveError(const char* kind, const char* text) {
  RecordStep& step = AddStep(RecordStep::Kind::ArchiveError);
  step.logKind = kind;
  step.logText = text;
}

void RecordListing(int count, bool program, bool rarRules) {
  RecordStep& step = AddStep(RecordStep::Kind::Listing);
  step.count = count;
  step.program = program;
  step.rarRules = rarRules;
}

void ApplyFileRecord(const FileRecord& record, const char* name) {
  ReadFileIdentity = record.identity;
  // Start of the next unread text. Only Message and OutputLine steps move it; the others own no
  // text and leave textEnd at 0.
  size_t textAt = 0;
  for (const RecordStep& step : record.steps) {
    switch (step.kind) {
      case RecordStep::Kind::Message:
        // The length is passed because the text runs on into the next step's, and the fixed format
        // keeps a percent sign in it literal.
        LogMessage("%.*s", static_cast<int>(step.textEnd - textAt), record.text.data() + textAt);
        textAt = step.textEnd;
        break;
      case RecordStep::Kind::Image:
        imageFromArchive = step.fromArchive;
        ImageExtension = step.extension;
        ApplyImageChecks(step.checks, nullptr, name);
        // Cleared again so that the archive mark does not outlast this image.
        imageFromArchive = 0;
        break;
      case RecordStep::Kind::OutputLine:
        AppendOutputLine(record.text.substr(textAt, step.nameEnd - textAt),
                         record.text.substr(step.nameEnd, step.textEnd - step.nameEnd));
        textAt = step.textEnd;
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
