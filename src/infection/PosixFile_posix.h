// The file a listing gave, as the Linux file operations reach it.
#pragma once
#include <sys/types.h>

// Its folder's descriptor, its name there, and what identifies it.
struct PosixFile {
  int dirFd = -1;
  const char* pszName = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};
