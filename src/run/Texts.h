// Every text that Cleavix shows or writes, each once: message boxes, log lines, the help and the
// closing report. Other files refer to these names and never spell a text themselves. The names
// the program asks the system for (objects, registry keys, libraries) are run/Names.h's.
#pragma once

#include "infection/VirusName.h"

namespace texts {

// The virus name (the engine's), used in the report lines.
using ::kVirusName;

// Single instance.
inline constexpr char kSemaphoreFailed[] = "Couldn't create TheCleavixSemaphore, exiting!";
inline constexpr char kAlreadyRunning[] = "Only one Cleavix running at a time please, exiting!";

// Log file.
inline constexpr char kDefaultLogName[] = "Torvane.log";
// Assigned straight to g_strReport as its first line, so it brings its own line end.
inline constexpr char kLogNotCreated[] = "The log file could not be created.\n";

// Main dialog.
inline constexpr char kProcedureCompleted[] = "Procedure completed.";
// Worded so that agreeing stops the scan; turning the question round would reverse the meaning of
// the buttons.
inline constexpr char kCancelQuestion[] =
    "It is important to scan all the files. Are you sure you want to cancel the scanning procedure?";
inline constexpr char kScanCancelled[] = "The scanning procedure was cancelled.";

// Command line help.
inline constexpr char kHelp[] =
    "The following command-line switches are available in this tool:\n\n"
    "   /HELP, /H, /? - Displays this help message\n\n"
    "   /SILENT, /S - Enables silent mode\n\n"
    "   /LOG=<pathname> - Creates a log file where <pathname> is the\n"
    "    location in which to store the output of the tool\n\n"
    "   /NOFIXREG - Disables registry repair\n\n"
    "   /START - Starts the removal process immediately\n\n"
    "   /MAPPED - Scans mapped network drives\n\n"
    "   /EXCLUDE=<path> - Excludes the <path> from scanning\n\n";

// Windows ME System Restore.
inline constexpr char kSystemRestoreEnabled[] =
    "The tool has detected that you are running Windows ME\n"
    "and the System Restore option is currently enabled.\n\n"
    "If the computer is infected with the virus,\n"
    "then it is possible that the virus could be backed up in\n"
    "the _RESTORE folder. By default, Windows prevents System\n"
    "Restore from being modified by outside programs.\n"
    "Because of this, any virus removal attempts made by the tool will fail.\n"
    "To work around this, you must disable System Restore, and restart\n"
    "the computer. To disable System Restore:\n"
    " - Press CANCEL to exit the removal tool.\n"
    " - Close all programs.\n"
    " - Right-click My Computer on the Windows desktop, and then click Properties.\n"
    " - Click the Performance tab -> File System -> Troubleshooting tab.\n"
    " - Check Disable System Restore, click OK, and then click Close.\n"
    " - Click Yes to restart.\n"
    " - Run the removal tool again.\n\n"
    "If you still wish to run the tool with the enabled System Restore,\n"
    "press OK. The virus removal result might be unsuccessful in this case.";
// Shown after the closing box with a single OK button, hence the first step. It appears when the
// value was read and did not start with "Y"; a value that could not be read shows nothing.
inline constexpr char kSystemRestoreDisabled[] =
    "The tool has detected that you are running Windows ME\n"
    "and the System Restore option is currently disabled.\n\n"
    "To enable the System Restore option:\n"
    " - Press Ok to exit the removal tool.\n"
    " - Close all programs.\n"
    " - Right-click My Computer on the Windows desktop, and then click Properties.\n"
    " - Click the Performance tab -> File System -> Troubleshooting tab.\n"
    " - Uncheck Disable System Restore, click OK, and then click Close.\n"
    " - Click Yes to restart.";

// Closing report.
inline constexpr char kNoAdminRights[] = "You do not have Administrator rights to run the tool.";
inline constexpr char kContactAdmin[] = "Please contact your Network Administrator for more information.";
inline constexpr char kNotFoundButCancelled[] = " has not been found on your computer, but the scan";
inline constexpr char kCancelledBeforeEnd[] =
    "was cancelled before it finished. The virus may still be present on the machine.";
inline constexpr char kNotFound[] = " has not been found on your computer.";
inline constexpr char kRemoved[] = " has been successfully removed";
inline constexpr char kFromYourComputer[] = "from your computer!";
// A run that removed everything it saw but was cancelled has not seen the whole machine.
inline constexpr char kRemovedButCancelled[] = " was found and removed from the files scanned, but the scan";
// Nor has one that removed everything it saw but could not reach some files or folders.
inline constexpr char kRemovedButUnreached[] = " was found and removed from the files scanned, but the tool";
inline constexpr char kUnreachedSomeEntries[] =
    "could not reach some files or folders (see the log). The virus may still be present on the machine.";
// FormatName passes one string, so exactly one %s may stand here: "The Quillmoth removal was
// unsuccessful."
inline constexpr char kRemovalUnsuccessful[] = "The %s removal was unsuccessful.";
// The number comes before the name, the order in which Format passes them. Used from two files up,
// so the plural fits: "could not delete 3 Quillmoth files".
inline constexpr char kCouldNotDeleteMany[] = "The tool could not delete %d %s files from your PC.";
// The count is written as a word, so the name is the one argument and FormatName can fill it in.
inline constexpr char kCouldNotDeleteOne[] = "The tool could not delete one %s file from your PC.";
// First of four lines that are added together and in this order; the first sentence spans two of
// them. They replace the boot advice when the user went on with System Restore enabled.
inline constexpr char kRestoreAdvice1[] = "In order to be able to delete all the infected files, you";
inline constexpr char kRestoreAdvice2[] = "are strongly advised to disable the System Restore option.";
// Holds because the start check reads the System Restore value anew in each run that is not
// silent.
inline constexpr char kRestoreAdvice3[] = "You can rerun the removal tool to see the instructions on how to do it.";
inline constexpr char kRestoreAdvice4[] = "If the problem persists, please contact Technical Support.";
// For NT 4 and older, whose boot menu offers a VGA mode but no Safe mode.
inline constexpr char kBootVga[] = "Please boot into VGA mode and run this tool again.";
// For the systems where bNT4OrOlder stays 0: the 9x family and NT from major version 5 up.
inline constexpr char kBootSafe[] = "Please boot into Safe mode and run this tool again.";
// Breaks off before "manually", so kManual2 has to be the next line.
inline constexpr char kManual1[] = "Files that could not be repaired or deleted by this tool must be removed";
inline constexpr char kManual2[] = "manually. Check the log file for a list of files that could not be deleted.";
inline constexpr char kMoreInfo[] =
    "If you need more information to assist you in performing any of the above tasks,";
// Ends without punctuation because the address follows on a line of its own.
inline constexpr char kSearchKb[] = "you may search our Knowledge Base at";
// Stands between two empty lines as the heading of the counts. A report that found nothing ends
// before it.
inline constexpr char kHereIsTheReport[] = "Here is the report:";
// Each count line takes a single %d, for which Format casts the unsigned counter to int.
inline constexpr char kCountScanned[] = "The total number of the scanned files: %d";
inline constexpr char kCountDeleted[] = "The number of deleted files: %d";
// A repaired file is a finding but no failure: 5 repaired and 0 not deleted is reported as a
// successful removal.
inline constexpr char kCountRepaired[] = "The number of repaired files: %d";
// A terminated process is enough for the virus to count as found, even if no file was infected.
inline constexpr char kCountProcesses[] = "The number of viral processes terminated: %d";
// Not a finding count: fixed registry entries alone leave the report at "not found".
inline constexpr char kCountRegistry[] = "The number of registry entries fixed: %d";
// Logged where the closing box would otherwise appear. It goes out through WriteLog and not
// AddReportLine, so unlike the report lines it carries its own line end.
inline constexpr char kSilentMode[] = "The tool was executed in silent mode.\r\n";

// Process cleanup.
inline constexpr char kProcessTerminated[] = "The process \"%s\" is viral. It is terminated.\r\n";

// File walk.
inline constexpr char kFileRepaired[] = "The file \"%s\" is infected with %s. The file is repaired.\r\n";
inline constexpr char kFileDeletedUnrepairable[] =
    "The file \"%s\" is infected with %s. The file is deleted since the tool cannot repair this file.\r\n";
inline constexpr char kFileNeither[] =
    "The file \"%s\" is infected with %s. The tool could neither repair nor delete this file.\r\n";
inline constexpr char kViralDeleted[] = "The tool has deleted the viral file \"%s\".\r\n";
inline constexpr char kViralNotDeleted[] = "The tool could not delete the viral file \"%s\".\r\n";
// An entry of a listing the walk could not examine (the folder, then the entry's name as
// listed): no name or path the tool can open leads to it, a file would not open or read (held
// without sharing, opening as another file than the one listed), or a folder went away during
// the walk (one line for it). The run says so rather than pass it over as clean.
// The closing report's line for the entries above, when there were any.
inline constexpr char kCountUnreached[] = "The number of files or folders the tool could not reach (not scanned; see the log): %d";
inline constexpr char kEntryUnreached[] = "The tool could not reach \"%s\\%s\", so it was not scanned.\r\n";
// A drive root that leads to a volume already walked in this run (the same volume under two
// letters, or mounted in a folder walked before): said, not walked again.
inline constexpr char kVolumeAlreadyScanned[] =
    "The drive \"%s\\\" is a volume the tool has already scanned, so it was not scanned again.\r\n";

// ---- Offline cleaner (cleavix-offline, Linux) -----------------------------------------------
// The Windows program reads the same address from its string table (IDS_KB_ADDRESS).
inline constexpr char kKnowledgeBaseAddress[] = "https://support.ulvenor.example/kb/search";

// A dry run's log lines: what the walk would do. Each has the conversions of the line it stands
// for, in the same order.
inline constexpr char kDryFileRepaired[] = "The file \"%s\" is infected with %s. The file would be repaired.\r\n";
// Keeps the \r\n of the real line, so the two kinds of log differ in wording but not in layout.
inline constexpr char kDryFileDeletedUnrepairable[] =
    "The file \"%s\" is infected with %s. The file would be deleted since the tool cannot repair this file.\r\n";
// A forecast and not a result, since a dry run changes no file; a new wording has to keep the
// conditional.
inline constexpr char kDryFileNeither[] =
    "The file \"%s\" is infected with %s. The tool would be able neither to repair nor to delete this file.\r\n";
inline constexpr char kDryViralDeleted[] = "The tool would delete the viral file \"%s\".\r\n";
inline constexpr char kDryViralNotDeleted[] = "The tool would not be able to delete the viral file \"%s\".\r\n";

// A dry run's closing lines when the virus was found (the first is appended to the virus name).
inline constexpr char kDryFound[] = " has been found. This was a dry run: no file has been changed.";
inline constexpr char kDryWhatWouldBeDone[] = "Here is what the tool would do:";
// Takes one %d like kCountDeleted, so the same counter can be passed to either.
inline constexpr char kDryCountDeleted[] = "The number of files that would be deleted: %d";
inline constexpr char kDryCountRepaired[] = "The number of files that would be repaired: %d";
// The real report has no such count line; it states the files it could not delete in
// kCouldNotDeleteOne or kCouldNotDeleteMany.
inline constexpr char kDryCountLeft[] = "The number of files that would be neither repaired nor deleted: %d";

// The progress line on a terminal: files scanned, files per second, the current path.
inline constexpr char kProgressLine[] = "%lu files scanned, %lu files/s: %s";

// Messages on standard error; each is the rest of a line that begins with the program's name.
inline constexpr char kOfflineName[] = "cleavix-offline";
inline constexpr char kOptUnknown[] = "unknown option '%s' (try --help)";
inline constexpr char kOptNeedsValue[] = "option '%s' needs a value";
inline constexpr char kOptTakesNoValue[] = "option '%s' takes no value";
inline constexpr char kOptBadDrive[] = "'%s' is not a Windows drive or folder (such as C: or C:\\Windows)";
inline constexpr char kOptAsWithoutRoot[] = "--as %s is not followed by a ROOT";
inline constexpr char kOptLogTwice[] = "--log is given more than once";
inline constexpr char kOptNoRoot[] = "no ROOT given (try --help)";
inline constexpr char kOptBadJobs[] = "--jobs takes a number from 1 to 64, not '%s'";
inline constexpr char kRootNotFolder[] = "cannot walk '%s': %s";
inline constexpr char kLogNotCreatable[] = "cannot create the log file '%s': %s";
inline constexpr char kLogIsLink[] = "it is a symbolic link";
inline constexpr char kLogNotRegular[] = "it is not a regular file";
inline constexpr char kLogThroughLink[] = "a folder on its path is a symbolic link inside a ROOT";
inline constexpr char kLogWriteFailed[] = "cannot write the log file '%s': %s";
inline constexpr char kStdoutWriteFailed[] = "cannot write the log to standard output: %s%s";
inline constexpr char kNoNullDevice[] = "cannot open /dev/null for the closed standard descriptors: %s%s";
inline constexpr char kNotExamined[] = "cannot examine '%s': %s";
inline constexpr char kOfflineTooDeep[] = "folder too deep to walk";
// A file mounted over a name of the volume (a bind mount of a single file): what the volume
// holds under that name cannot be reached.
inline constexpr char kOfflineOtherMount[] = "a file mounted from outside the volume";
// A repair the cleaner could not even begin for want of its own means (descriptors, memory),
// told beside the log's line for the file.
inline constexpr char kNotRepaired[] = "cannot repair '%s': %s";
inline constexpr char kNotExaminedTotal[] = "%u files or folders could not be examined; see above";
inline constexpr char kCancelledBySignal[] = "cancelled; the file being handled was finished first";
// A ROOT on a file system mounted read-only: told on standard error before the walk and, when
// files were left, in a closing line behind the report (the report's advice is the Windows one).
inline constexpr char kRootReadOnly[] =
    "'%s' is mounted read-only: no file on it can be repaired or deleted (mount it read-write, or look with --dry-run)";
inline constexpr char kReadOnlyTotal[] =
    "The volume was mounted read-only, so the tool could not change it: mount it read-write and run the tool again.";

// --backup DIR and --restore DIR.
inline constexpr char kOptBackupWithRestore[] = "--backup and --restore do not go together";
inline constexpr char kOptGivenTwice[] = "%s is given more than once";
inline constexpr char kOptNotWithRestore[] = "option '%s' does not go with --restore";
inline constexpr char kBackupNotUsable[] = "cannot use the backup folder '%s': %s";
inline constexpr char kBackupInsideRoot[] = "it lies inside a ROOT";
inline constexpr char kBackupBusy[] = "another run is using it";
inline constexpr char kBackupNotManifest[] = "its manifest is not one this tool writes";
inline constexpr char kBackupFailed[] = "cannot back up '%s', so it is left as it is: %s";
inline constexpr char kBackupChangedWhileCopied[] = "it changed while it was copied";
inline constexpr char kBackupManifestFailed[] = "cannot write the manifest of the backup folder '%s': %s";
// Printed on standard output after the report (not logged): what the backup holds.
inline constexpr char kBackupCopied[] = "%s: %u files copied into '%s' before they were changed (%s bytes)\n";
inline constexpr char kBackupWouldCopy[] =
    "%s: --backup would copy %u files into '%s' before they were changed (%s bytes; %s bytes free there)\n";
inline constexpr char kBackupNoRoom[] = "%s: there is not enough room in '%s' for every copy\n";

// The lines of --restore, on standard output; the first %s is the file's path as the cleaner's
// log showed it.
inline constexpr char kRestored[] = "The file \"%s\" is restored.";
inline constexpr char kRestoreLeft[] = "The file \"%s\" is left: %s.";
inline constexpr char kDryRestored[] = "The file \"%s\" would be restored.";
inline constexpr char kDryRestoreLeft[] = "The file \"%s\" would be left: %s.";
inline constexpr char kRestoreChangedSince[] = "it has been changed since the backup";
inline constexpr char kRestoreSomethingElse[] = "something else than a file is at its place";
inline constexpr char kRestoreFolderGone[] = "its folder is gone";
inline constexpr char kRestoreOtherMount[] = "its folder is on another mount";
inline constexpr char kRestoreCopyDamaged[] = "its copy in the backup folder is missing or damaged";
inline constexpr char kRestoreNameTaken[] = "the name of the file being written in its folder is taken";
inline constexpr char kRestoreCannotRead[] = "it cannot be read (%s)";
inline constexpr char kRestoreCannotWrite[] = "it cannot be written back (%s)";
inline constexpr char kRestoreNoRoot[] = "its ROOT cannot be opened (%s)";
inline constexpr char kRestoreCountRestored[] = "The number of files restored: %d";
inline constexpr char kRestoreCountAlready[] = "The number of files already as they were: %d";
inline constexpr char kRestoreCountLeft[] = "The number of files left: %d";
inline constexpr char kDryRestoreCountRestored[] = "The number of files that would be restored: %d";
inline constexpr char kDryRestoreCountLeft[] = "The number of files that would be left: %d";
inline constexpr char kRestoreBadLine[] = "line %s of the manifest in '%s' is not one this tool writes";
inline constexpr char kRestoreTooManyRoots[] = "the backup folder names %s ROOTs; more are given";

inline constexpr char kOfflineVersion[] = "cleavix-offline %s\n";
inline constexpr char kOfflineHelp[] =
    "Usage: cleavix-offline [OPTION]... [--as DRIVE] ROOT...\n"
    "       cleavix-offline --restore DIR [--dry-run] [-q] [ROOT...]\n"
    "Removes Quillmoth from a Windows volume mounted on Linux, or a copy of one: walks each ROOT,\n"
    "repairs the infected programs, deletes the viral files and logs what it did in the words of\n"
    "the Windows tool. The log lines go to standard output.\n"
    "\n"
    "  --as DRIVE      the log shows the next ROOT as this Windows drive or folder (C: or\n"
    "                  'C:\\Windows'); without it, Linux paths are shown\n"
    "  --log FILE      also write the log to FILE, with Windows line ends\n"
    "  --exclude PATH  skip every folder whose path begins with PATH, matched name by name\n"
    "                  (letter case ignored; may be given more than once)\n"
    "  --dry-run       detect and report only, change nothing; the log says what would be done\n"
    "  --backup DIR    before a file is repaired or deleted, copy it into the folder DIR (made\n"
    "                  when missing; not inside a ROOT) and list it in DIR/manifest.txt; a file\n"
    "                  that cannot be copied is left as it is\n"
    "  --jobs N        read folders and examine large files with N workers ahead of the walk\n"
    "                  (default: the CPUs this run may use less one, at most 6; 1: none); the\n"
    "                  log, the report and the order of their lines are the same for every N\n"
    "  -q, --quiet     print nothing but errors, and no progress line\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Symbolic links inside a ROOT are never followed, and the walk never leaves the file system\n"
    "of its ROOT. Files of 65,000 bytes or less are never opened. A file without write\n"
    "permission gets it only for its repair, and its mode back afterwards.\n"
    "\n"
    "--restore DIR puts back each file that a run with --backup DIR changed (its bytes, mode, owner,\n"
    "times and Windows attributes), but only where the file now at its place is the one the\n"
    "cleaner left, or is gone; anything else is listed and left. ROOT... stand for the ROOTs of the\n"
    "backup run, in their order (a volume mounted elsewhere now); without them the recorded ones\n"
    "are used. Its exit status: 0 nothing to put back; 1 files put back and none left; 2 something\n"
    "left; 3 the restore could not work or was cancelled.\n"
    "\n"
    "Exit status: 0 nothing found; 1 found, and everything removed or repaired; 2 found and\n"
    "something left, or something could not be examined, or the log could not be written; 3 the\n"
    "run could not work (a bad option, a missing ROOT, a log that cannot be created or is not a\n"
    "regular file: nothing is touched) or was cancelled. A dry run changes nothing: its 1 is\n"
    "found, and a real run would repair or delete every file; its 2, found, and a real run would\n"
    "leave some (or something could not be examined).\n";

}  // namespace texts
