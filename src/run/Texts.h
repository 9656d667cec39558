// Every text that Cleavix shows or writes, each once: message boxes, log lines, the help and the
// closing report. Other files refer to these names and never spell a text themselves.
#pragma once

namespace texts {

// Virus name reported by the tests and used in the report lines.
inline constexpr char kVirusName[] = "Quillmoth";

// Single instance.
inline constexpr char kSemaphoreName[] = "TheCleavixSemaphore";
inline constexpr char kSemaphoreFailed[] = "Couldn't create TheCleavixSemaphore, exiting!";
inline constexpr char kAlreadyRunning[] = "Only one Cleavix running at a time please, exiting!";

// Log file.
inline constexpr char kDefaultLogName[] = "Torvane.log";
inline constexpr char kLogNotCreated[] = "The log file could not be created.\n";

// Main dialog.
inline constexpr char kProcedureCompleted[] = "Procedure completed.";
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
inline constexpr char kSystemRestoreKey[] = "SYSTEM\\CurrentControlSet\\Services\\VxD\\VxDMon";
inline constexpr char kSystemRestoreValue[] = "SystemRestore";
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
inline constexpr char kRemovalUnsuccessful[] = "The %s removal was unsuccessful.";
inline constexpr char kCouldNotDeleteMany[] = "The tool could not delete %d %s files from your PC.";
inline constexpr char kCouldNotDeleteOne[] = "The tool could not delete one %s file from your PC.";
inline constexpr char kRestoreAdvice1[] = "In order to be able to delete all the infected files, you";
inline constexpr char kRestoreAdvice2[] = "are strongly advised to disable the System Restore option.";
inline constexpr char kRestoreAdvice3[] = "You can rerun the removal tool to see the instructions on how to do it.";
inline constexpr char kRestoreAdvice4[] = "If the problem persists, please contact Technical Support.";
inline constexpr char kBootVga[] = "Please boot into VGA mode and run this tool again.";
inline constexpr char kBootSafe[] = "Please boot into Safe mode and run this tool again.";
inline constexpr char kManual1[] = "Files that could not be repaired or deleted by this tool must be removed";
inline constexpr char kManual2[] = "manually. Check the log file for a list of files that could not be deleted.";
inline constexpr char kMoreInfo[] =
    "If you need more information to assist you in performing any of the above tasks,";
inline constexpr char kSearchKb[] = "you may search our Knowledge Base at";
inline constexpr char kHereIsTheReport[] = "Here is the report:";
inline constexpr char kCountScanned[] = "The total number of the scanned files: %d";
inline constexpr char kCountDeleted[] = "The number of deleted files: %d";
inline constexpr char kCountRepaired[] = "The number of repaired files: %d";
inline constexpr char kCountProcesses[] = "The number of viral processes terminated: %d";
inline constexpr char kCountRegistry[] = "The number of registry entries fixed: %d";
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
// An entry of a listing that no name or path the tool can open leads to (the folder, then the
// entry's name as listed): the run says so rather than pass it over as clean.
// The closing report's line for the entries above, when there were any.
inline constexpr char kCountUnreached[] = "The number of files or folders the tool could not reach (not scanned; see the log): %d";
inline constexpr char kEntryUnreached[] = "The tool could not reach \"%s\\%s\", so it was not scanned.\r\n";

// The maker's resident scanner.
inline constexpr char kScannerKey[] = "SOFTWARE\\Ulvenor\\InstalledApps";
inline constexpr char kScannerValueNT[] = "KVXNT";
inline constexpr char kScannerValue9x[] = "KVX95";
inline constexpr char kScannerLibrary[] = "KVXAP32.DLL";
inline constexpr char kScannerPauseExport[] = "_vormik4@0";
inline constexpr char kScannerResumeExport[] = "_vormik3@0";
inline constexpr char kScannerDevice[] = "KVXAP";
inline constexpr char kScannerVxdPath[] = "\\\\.\\KVXAP";

// ---- Offline cleaner (cleavix-offline, Linux) -----------------------------------------------
// The Windows program reads the same address from its string table (IDS_KB_ADDRESS).
inline constexpr char kKnowledgeBaseAddress[] = "https://support.ulvenor.example/kb/search";

// A dry run's log lines: what the walk would do. Each has the conversions of the line it stands
// for, in the same order.
inline constexpr char kDryFileRepaired[] = "The file \"%s\" is infected with %s. The file would be repaired.\r\n";
inline constexpr char kDryFileDeletedUnrepairable[] =
    "The file \"%s\" is infected with %s. The file would be deleted since the tool cannot repair this file.\r\n";
inline constexpr char kDryFileNeither[] =
    "The file \"%s\" is infected with %s. The tool would be able neither to repair nor to delete this file.\r\n";
inline constexpr char kDryViralDeleted[] = "The tool would delete the viral file \"%s\".\r\n";
inline constexpr char kDryViralNotDeleted[] = "The tool would not be able to delete the viral file \"%s\".\r\n";

// A dry run's closing lines when the virus was found (the first is appended to the virus name).
inline constexpr char kDryFound[] = " has been found. This was a dry run: no file has been changed.";
inline constexpr char kDryWhatWouldBeDone[] = "Here is what the tool would do:";
inline constexpr char kDryCountDeleted[] = "The number of files that would be deleted: %d";
inline constexpr char kDryCountRepaired[] = "The number of files that would be repaired: %d";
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

inline constexpr char kOfflineVersion[] = "cleavix-offline %s\n";
inline constexpr char kOfflineHelp[] =
    "Usage: cleavix-offline [OPTION]... [--as DRIVE] ROOT...\n"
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
    "  --jobs N        read folders and examine large files with N workers ahead of the walk\n"
    "                  (default: the CPUs this run may use less one, 2 to 8; 1: none); the\n"
    "                  log, the report and the order of their lines are the same for every N\n"
    "  -q, --quiet     print nothing but errors, and no progress line\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Symbolic links inside a ROOT are never followed, and the walk never leaves the file system\n"
    "of its ROOT. Files of 65,000 bytes or less are never opened. A file without write\n"
    "permission gets it only for its repair, and its mode back afterwards.\n"
    "\n"
    "Exit status: 0 nothing found; 1 found, and everything removed or repaired; 2 found and\n"
    "something left, or something could not be examined, or the log could not be written; 3 the\n"
    "run could not work (a bad option, a missing ROOT, a log that cannot be created or is not a\n"
    "regular file: nothing is touched) or was cancelled.\n";

}  // namespace texts
