// The tree as a preview's moves would leave it. Nothing on the disk
// changes: the names a move would free and the names it would fill, and the
// folders the run would make, are kept here over what the disk holds, so
// that each later move of the preview meets what the real run would meet.
#pragma once

#include <string>

#include "platform/platform.h"
#include "rename/safe_move.h"

// True when something is at `path`: made or moved there by the preview, or
// on the disk and not moved away by it.
bool PreviewNameTaken(const std::string& path);
// A move as the safe move would make it: onto its own name it succeeds, a
// taken name refuses it.
MoveOutcome PreviewMove(const std::string& from, const std::string& to);
// A new file written at `to` as the run would put it there: a taken name
// refuses it. Unplace frees the name again (the run removing what it put).
MoveOutcome PreviewPlace(const std::string& to);
void PreviewUnplace(const std::string& path);
// A folder as the run would make it (AlreadyExists for one on the disk).
platform::FsError PreviewMakeFolder(const std::string& path);
void ResetPreviewTree();
