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

// The maker's resident scanner.
inline constexpr char kScannerKey[] = "SOFTWARE\\Ulvenor\\InstalledApps";
inline constexpr char kScannerValueNT[] = "KVXNT";
inline constexpr char kScannerValue9x[] = "KVX95";
inline constexpr char kScannerLibrary[] = "KVXAP32.DLL";
inline constexpr char kScannerPauseExport[] = "_vormik4@0";
inline constexpr char kScannerResumeExport[] = "_vormik3@0";
inline constexpr char kScannerDevice[] = "KVXAP";
inline constexpr char kScannerVxdPath[] = "\\\\.\\KVXAP";

}  // namespace texts
