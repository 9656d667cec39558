// A note on disk of the attributes a repair cleared from a file (a read-only program opens for
// reading only), kept from just before the clearing until they are back. A run ended between
// the two (a kill, a power loss) leaves the note; the next run puts those attributes back
// before its walk, on that very file only, and the walk then deals with the file as it finds it.
//
// One note at a time: the walk repairs one file at a time. The note is a small file in the
// Windows folder (CLEAVIX.ATR), written and flushed before the attributes are cleared; a run
// that cannot write it repairs all the same, as it always did.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kit/Handles_win32.h"

// What a note says: the attributes the file had, which file (its volume serial number and file
// index where the system gives them, all zero otherwise) and its path.
struct AttributeNoteRecord {
  DWORD attributes = 0;
  DWORD volumeSerial = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  std::string path;
};

// The note's text, and its reading back: nullopt for anything that is not one whole note.
std::string FormatAttributeNote(const AttributeNoteRecord& record);
std::optional<AttributeNoteRecord> ParseAttributeNote(std::span<const char> text);

class CAttributeNote {
 public:
  // The note kept at PATH; without one, CLEAVIX.ATR in the Windows folder.
  explicit CAttributeNote(const char* path = nullptr);
  ~CAttributeNote();
  CAttributeNote(const CAttributeNote&) = delete;
  CAttributeNote& operator=(const CAttributeNote&) = delete;

  // Notes that the file at PATH (open as FILE, or INVALID_HANDLE_VALUE where no handle tells
  // which file it is) had ATTRIBUTES, before they are cleared. False when nothing was noted:
  // ATTRIBUTES hold none that a note puts back (archive alone, the usual case, needs none), or
  // the note could not be written and flushed.
  bool Note(HANDLE file, const char* path, DWORD attributes);
  // The attributes are back: the note is emptied.
  void Done();
  // At the start of a run: a note an earlier run left puts the read-only, hidden and system
  // attributes it names back on its file, when that file is still the one noted and lacks them;
  // the note is removed. True when attributes were put back.
  bool FinishLeft();
  // At the end of a run: the note file goes.
  void Remove();

  const std::string& Path() const { return m_strPath; }

 private:
  bool Open();

  std::string m_strPath;
  CHandle m_file;
};

// The note the repairs of this run keep.
CAttributeNote& RunAttributeNote();
