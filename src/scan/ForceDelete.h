// Deletes a file whatever its attributes (Scan_win32.cpp).
#pragma once

// Sets the file's attributes to normal, then deletes it; true when the file was deleted. The
// attribute change is not undone when the deletion fails.
bool ForceDeleteFile(const char* path);
