// Deleting files on Windows by path: the plain forced deletion and the deletion of a file examined
// again through the open that deletes it. Declarations of ForceDelete_win32.cpp, for Windows
// builds only.
#pragma once

#include "scan/FileSequence.h"

// Sets the file's attributes to normal, then deletes it; true when the file was deleted. The
// attribute change is not undone when the deletion fails.
bool ForceDeleteFile(const char* path);

// Deletes the file at PATH whatever its attributes, but only the very file that, examined again
// right then, still is what GROUND says (infected, or viral). It is opened once, shared with
// readers only, so nobody can write, rename, replace or delete it meanwhile, and examined again
// through that open. On the NT family that same open then deletes it (its attributes cleared
// and its deletion disposition set through the handle), so the file examined is the file
// deleted. The 9x family can't delete through a handle: the file is opened with no sharing at
// all, examined, its attributes cleared, and deleted by its name the moment it is closed.
// A file held by another program for a moment is waited for, about a second in all. A file
// found to be something else is left as it is, with nothing written (Changed).
DeleteOutcome DeleteExaminedFile(const char* path, DeleteGround ground);
