#pragma once

// Resource and command ids of the program's dialogs, strings and icon.

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_MAIN_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr unsigned IDS_ABOUTBOX = 101;
inline constexpr unsigned IDM_ABOUTBOX = 0x10;
inline constexpr int ID_STREAM_TIMER = 99999;

// Dialog results and the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Controls of the main dialog, numbered in template order.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_LISTEN = 1000;
inline constexpr int IDC_CHANNELS = 1001;
inline constexpr int IDC_BITS = 1002;
inline constexpr int IDC_RATE = 1003;
inline constexpr int IDC_STOP = 1004;
inline constexpr int IDC_FILENAME = 1005;
inline constexpr int IDC_OFFSET = 1006;
inline constexpr int IDC_LENGTH = 1007;
inline constexpr int IDC_BROWSE = 1008;
inline constexpr int IDC_DUMP = 1009;
inline constexpr int IDC_FILE_MAP = 1010;
inline constexpr int IDC_ENCODING = 1011;
inline constexpr int IDC_BYTE_ORDER = 1012;
inline constexpr int IDC_GUESS = 1013;
inline constexpr int IDC_GUESS_STATUS = 1014;
inline constexpr int IDC_GUESS_LIST = 1015;
inline constexpr int IDC_FIND_SOUNDS = 1016;
inline constexpr int IDC_USE_RATE = 1017;
inline constexpr int IDC_EXTRACT_ALL = 1018;

// The Help command that F1 sends to the main window.
inline constexpr unsigned ID_HELP = 0xE146;
