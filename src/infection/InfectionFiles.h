// The infection tests on files: the operations the file walk and process cleanup call.
// Implemented over the system's files and mappings in InfectionFiles_win32.cpp.
#pragma once

// True when the file at PATH is an infected program; NAMEBUFFER (260 characters) then holds the
// virus name, else an empty string. The file is never changed.
bool IsFileInfected(const char* path, char* nameBuffer);
// Restores an infected program in place; true once its header has been rewritten.
bool RepairInfectedFile(const char* path);
// True when the file at PATH is a stand-alone copy of the virus. The file is never changed.
bool IsViralFile(const char* path);
