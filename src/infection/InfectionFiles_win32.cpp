// Placeholder until the infection engine lands: nothing is infected or viral.
#include "infection/InfectionFiles.h"

bool IsFileInfected(const char*, char* nameBuffer) {
  if (nameBuffer) nameBuffer[0] = '\0';
  return false;
}
bool RepairInfectedFile(const char*) { return false; }
bool IsViralFile(const char*) { return false; }
