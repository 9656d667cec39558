#!/usr/bin/env python3
"""Checks what a built Windows program asks the loader for: only the system's own DLLs, and none
of the functions that the oldest Windows it supports lack (the loader would refuse to start it).
Wine exports every function whatever Windows version it plays, so only this check sees it.

    check_imports.py PROGRAM.exe
"""
import struct
import sys

ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "version.dll",
                "comctl32.dll", "msvcrt.dll"}

# Functions that Windows XP, 2000, NT 4 or the 9x family lack, which a runtime library can pull
# in behind the program's back (the posix thread runtime imports the first three).
TOO_NEW = {
    "GetTickCount64", "AddVectoredExceptionHandler", "RemoveVectoredExceptionHandler",
    "InitializeConditionVariable", "SleepConditionVariableCS", "WakeConditionVariable",
    "WakeAllConditionVariable", "InitializeSRWLock", "AcquireSRWLockExclusive",
    "InitOnceExecuteOnce", "GetSystemTimePreciseAsFileTime", "FlsAlloc", "FlsGetValue",
    "FlsSetValue", "FlsFree", "GetHandleInformation", "TryEnterCriticalSection",
    "IsDebuggerPresent", "GetProcessAffinityMask", "SetProcessAffinityMask",
    "InitCommonControlsEx", "CreateSymbolicLinkW", "GetFinalPathNameByHandleW",
    "InitializeCriticalSectionEx", "GetFileSizeEx", "SetFilePointerEx",
}


def imports(data):
    """{dll: [function names]} from a PE32 file's import directory."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    opt = pe + 24
    if struct.unpack_from("<H", data, opt)[0] != 0x10B:
        raise ValueError("not PE32")
    table = opt + struct.unpack_from("<H", data, pe + 20)[0]
    spans = []
    for i in range(sections):
        vsize, va, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((va, max(vsize, rsize), raw))

    def off(rva):
        for va, size, raw in spans:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("address 0x%x is in no section" % rva)

    def cstr(o):
        return data[o:data.index(b"\0", o)].decode("latin-1")

    result = {}
    import_rva = struct.unpack_from("<I", data, opt + 104)[0]
    o = off(import_rva)
    while True:
        lookup, _, _, name_rva, thunk = struct.unpack_from("<IIIII", data, o)
        if name_rva == 0:
            break
        dll = cstr(off(name_rva)).lower()
        t = off(lookup or thunk)
        names = []
        while True:
            entry = struct.unpack_from("<I", data, t)[0]
            if entry == 0:
                break
            names.append("#%d" % (entry & 0xFFFF) if entry & 0x80000000 else cstr(off(entry) + 2))
            t += 4
        result[dll] = names
        o += 20
    return result


def main(path):
    with open(path, "rb") as f:
        found = imports(f.read())
    bad = ["%s is no system DLL" % d for d in found if d not in ALLOWED_DLLS]
    bad += ["%s!%s is missing on older Windows" % (d, n) for d, names in found.items()
            for n in names if n in TOO_NEW]
    for line in bad:
        print("check_imports: " + line)
    print("check_imports: %s imports %d functions from %s" % (
        path, sum(len(v) for v in found.values()), ", ".join(sorted(found))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
