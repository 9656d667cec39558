// The names Cleavix asks the system for, each once: its single-instance object, the registry
// keys and values it reads, and the maker's resident scanner (its registry entry, library,
// exports and device). None of them is shown to the user; the texts are run/Texts.h's.
#pragma once

namespace names {

// Single instance.
inline constexpr char kSemaphoreName[] = "TheCleavixSemaphore";

// Windows ME System Restore.
inline constexpr char kSystemRestoreKey[] = "SYSTEM\\CurrentControlSet\\Services\\VxD\\VxDMon";
inline constexpr char kSystemRestoreValue[] = "SystemRestore";

// The maker's resident scanner.
inline constexpr char kScannerKey[] = "SOFTWARE\\Ulvenor\\InstalledApps";
inline constexpr char kScannerValueNT[] = "KVXNT";
inline constexpr char kScannerValue9x[] = "KVX95";
inline constexpr char kScannerLibrary[] = "KVXAP32.DLL";
inline constexpr char kScannerPauseExport[] = "_vormik4@0";
inline constexpr char kScannerResumeExport[] = "_vormik3@0";
inline constexpr char kScannerDevice[] = "KVXAP";
inline constexpr char kScannerVxdPath[] = "\\\\.\\KVXAP";

}  // namespace names
