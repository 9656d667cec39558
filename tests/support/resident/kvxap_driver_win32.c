/* Stand-in for the resident scanner's NT driver: device \Device\KVXAP, link \DosDevices\KVXAP.
 *
 * Every open and close, and every device-control request, is appended as one line to the
 * journal C:\kvxap.journal, so that tests can see what reached the driver and on which handle:
 *
 *   open                          a handle was opened
 *   close                         a handle was closed
 *   call fn=00222AF3 in=00000000/0 out=00000000/0 count=00000000
 *                                 a well-formed 32-byte record through 0x222A87
 *   bad record len=N              0x222A87 with a record that fails the checks (refused)
 *   code 15                       any other control code (15 and 16 are the 9x pause and resume)
 *
 * A well-formed record is answered with the status word in the service key's DWORD value
 * "Reply" (0xF000 when absent), written as "ReplySize" bytes (4 when absent, 2 for a short
 * reply). Install with: sc create KVXAP type= kernel binPath= C:\...\kvxapdrv.sys ; sc start KVXAP.
 */
#include <ddk/wdm.h>

#define CHANNEL_CALL 0x222A87
#define HEAD_MARK 0x3E3E5352
#define TAIL_MARK 0x3C3C5352

static WCHAR g_registryPath[512];
static UNICODE_STRING g_registry;

static void Journal(const char* line) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  HANDLE file;
  ULONG length = 0;
  RtlInitUnicodeString(&name, L"\\??\\C:\\kvxap.journal");
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  if (!NT_SUCCESS(ZwCreateFile(&file, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &io, NULL,
                               FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF,
                               FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0)))
    return;
  while (line[length] != 0) ++length;
  ZwWriteFile(file, NULL, NULL, NULL, &io, (PVOID)line, length, NULL, NULL);
  ZwClose(file);
}

static char* PutText(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

static char* PutHex(char* out, ULONG v) {
  static const char digits[] = "0123456789ABCDEF";
  int shift;
  for (shift = 28; shift >= 0; shift -= 4) *out++ = digits[(v >> shift) & 15];
  return out;
}

static char* PutDecimal(char* out, ULONG v) {
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = tmp[--n];
  return out;
}

static ULONG ReadSetting(const WCHAR* valueName, ULONG fallback) {
  OBJECT_ATTRIBUTES attributes;
  UNICODE_STRING name;
  HANDLE key;
  ULONG result = fallback;
  ULONG size = 0;
  union {
    KEY_VALUE_PARTIAL_INFORMATION info;
    UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 8];
  } value;
  InitializeObjectAttributes(&attributes, &g_registry, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes))) return fallback;
  RtlInitUnicodeString(&name, valueName);
  if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof(value), &size)) &&
      value.info.Type == REG_DWORD && value.info.DataLength == 4)
    RtlCopyMemory(&result, value.info.Data, 4);
  ZwClose(key);
  return result;
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI OnCreate(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  Journal("open\r\n");
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI OnClose(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  Journal("close\r\n");
  return Complete(irp, STATUS_SUCCESS, 0);
}

static int RecordIsWellFormed(const ULONG* r) {
  if (r[0] != HEAD_MARK || r[7] != TAIL_MARK) return 0;
  if ((r[2] == 0) != (r[3] == 0)) return 0; /* input address and size go together */
  if (r[4] == 0) return r[5] == 0 && r[6] == 0;
  return r[5] != 0 && r[6] != 0;            /* output needs its size and the count address */
}

static NTSTATUS NTAPI OnDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  const ULONG* record = (const ULONG*)stack->Parameters.DeviceIoControl.Type3InputBuffer;
  char line[160];
  char* p = line;
  (void)device;

  if (code != CHANNEL_CALL) {
    p = PutText(p, "code ");
    p = PutDecimal(p, code);
    p = PutText(p, "\r\n");
    *p = 0;
    Journal(line);
    return Complete(irp, STATUS_SUCCESS, 0);
  }
  if (record == NULL || inLength != 32 || !RecordIsWellFormed(record)) {
    p = PutText(p, "bad record len=");
    p = PutDecimal(p, inLength);
    p = PutText(p, "\r\n");
    *p = 0;
    Journal(line);
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  p = PutText(p, "call fn=");
  p = PutHex(p, record[1]);
  p = PutText(p, " in=");
  p = PutHex(p, record[2]);
  p = PutText(p, "/");
  p = PutDecimal(p, record[3]);
  p = PutText(p, " out=");
  p = PutHex(p, record[4]);
  p = PutText(p, "/");
  p = PutDecimal(p, record[5]);
  p = PutText(p, " count=");
  p = PutHex(p, record[6]);
  p = PutText(p, "\r\n");
  *p = 0;
  Journal(line);

  {
    ULONG status = ReadSetting(L"Reply", 0xF000);
    ULONG size = ReadSetting(L"ReplySize", 4);
    if (size > 4) size = 4;
    if (irp->UserBuffer == NULL || outLength < size) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(irp->UserBuffer, &status, size);
    return Complete(irp, STATUS_SUCCESS, size);
  }
}

static void NTAPI OnUnload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, L"\\DosDevices\\KVXAP");
  IoDeleteSymbolicLink(&link);
  if (driver->DeviceObject != NULL) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNICODE_STRING name, link;
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status;
  USHORT n = registryPath->Length / sizeof(WCHAR);
  if (n >= 512) n = 511;
  RtlCopyMemory(g_registryPath, registryPath->Buffer, n * sizeof(WCHAR));
  g_registryPath[n] = 0;
  RtlInitUnicodeString(&g_registry, g_registryPath);

  RtlInitUnicodeString(&name, L"\\Device\\KVXAP");
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  RtlInitUnicodeString(&link, L"\\DosDevices\\KVXAP");
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = OnCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = OnClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OnDeviceControl;
  driver->DriverUnload = OnUnload;
  Journal("started\r\n");
  return STATUS_SUCCESS;
}
