// The infection tests over a file the caller already holds open (the deletion examines a file
// again through the very handle it deletes it by).
#pragma once
#include <windows.h>

#include "infection/InfectionImage.h"

// Both tests over FILE, open for reading, from one set of reads; PATH names the file in a trace.
// A file that can't be sized, or of 4 GB or more, is neither.
ImageVerdict ExamineOpenFile(HANDLE file, const char* path);
