// Resource and control identifiers.
#pragma once

// Integer identifiers for dialogs, strings, images and controls.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_CLEAVIX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_BANNER 147
#define IDS_KB_ADDRESS 200

#define IDC_START 1000
#define IDC_STATUS 1001
#define IDC_ABOUT 1002

// Low four bits are zero, as a system-menu command needs.
#define IDM_ABOUTBOX 0x0010
