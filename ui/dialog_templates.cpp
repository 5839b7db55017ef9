#include "ui/dialog_templates.h"

#include <array>

#include "ui/resource.h"

namespace {

// kBorder gives the line edit its frame, and kTabStop puts it in the Tab chain.
constexpr uint32_t kEditStyles = kBorder | kTabStop | kAutoHScroll;

constexpr std::array kMainDialogItems{
    DialogItem{IDOK, ItemKind::PushButton, kTabStop, "E&xit", 175, 76, 46, 16},
    DialogItem{IDC_LISTEN, ItemKind::DefPushButton, kTabStop, "&Listen", 128, 59, 46, 16},
    DialogItem{IDC_CHANNELS, ItemKind::Edit, kEditStyles, "", 82, 54, 43, 12},
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup, "Bits per sample:", 7, 70, 58, 8},
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup, "Samples per second:", 7, 83, 70, 8},
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup, "Channels:", 7, 57, 58, 8},
    DialogItem{IDC_BITS, ItemKind::Edit, kEditStyles, "", 82, 67, 43, 12},
    DialogItem{IDC_RATE, ItemKind::Edit, kEditStyles, "", 82, 80, 43, 12},
    DialogItem{IDC_STOP, ItemKind::PushButton, kTabStop, "&Stop", 128, 76, 46, 16},
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup, "Filename:", 7, 10, 38, 8},
    DialogItem{IDC_FILENAME, ItemKind::Edit, kEditStyles, "", 49, 8, 119, 12},
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup, "Offset x bytes into file:", 7, 29, 72, 8},
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup,
               "Read x bytes from offset (0 means to end of file):", 7, 41, 158, 8},
    DialogItem{IDC_OFFSET, ItemKind::Edit, kEditStyles, "", 179, 26, 43, 12},
    DialogItem{IDC_LENGTH, ItemKind::Edit, kEditStyles, "", 179, 39, 43, 12},
    DialogItem{IDC_BROWSE, ItemKind::PushButton, kTabStop, "&Browse", 171, 7, 52, 16},
    DialogItem{IDC_DUMP, ItemKind::PushButton, kTabStop, "&Dump", 175, 59, 46, 16},
    // Added below the format boxes, continuing their column; everything
    // above stays where it was.
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup, "E&ncoding:", 7, 99, 58, 8},
    DialogItem{IDC_ENCODING, ItemKind::ComboBox, kTabStop, "", 82, 96, 60, 12},
    DialogItem{IDC_STATIC, ItemKind::Static, kGroup, "Byte o&rder:", 7, 112, 58, 8},
    DialogItem{IDC_BYTE_ORDER, ItemKind::ComboBox, kTabStop, "", 82, 109, 60, 12},
    DialogItem{IDC_GUESS, ItemKind::PushButton, kTabStop, "&Guess", 175, 96, 46, 16},
    // In the free corner under Guess, above the list it shares.
    DialogItem{IDC_FIND_SOUNDS, ItemKind::PushButton, kTabStop, "&Find sounds", 175, 112, 46, 12},
    // Empty until there is something to say.
    DialogItem{IDC_GUESS_STATUS, ItemKind::Static, kGroup, "", 7, 125, 216, 8},
    // The sounds found and the readings of the last Guess, a table each.
    DialogItem{IDC_GUESS_LIST, ItemKind::Tabs, kTabStop, "", 7, 148, 216, 49},
    // Between the status line and the list, at its right end; shown only
    // while the chosen guess has a likely rate.
    DialogItem{IDC_USE_RATE, ItemKind::PushButton, kTabStop, "&Use rate", 153, 135, 70, 11},
    // At the same line's left end; shown only while the list holds sounds.
    DialogItem{IDC_EXTRACT_ALL, ItemKind::PushButton, kTabStop, "Extrac&t all", 7, 135, 60, 11},
};

// The icon's 20 by 20 units are 35 by 38 pixels at base units of 7 by 15, enough for a 32 pixel
// icon.
constexpr std::array kAboutBoxItems{
    DialogItem{IDC_STATIC, ItemKind::Icon, 0, "", 11, 17, 20, 20},
    DialogItem{IDC_STATIC, ItemKind::Static, kNoPrefix | kGroup, "MIRVO Version 1.0", 40, 10, 119,
               8},
    DialogItem{IDOK, ItemKind::DefPushButton, kGroup | kTabStop, "OK", 178, 7, 50, 14},
};

}  // namespace

// The dialog grew by the encoding, the guesses and the map below the first
// 98 units of controls, which stay put.
const DialogTemplate kMainDialogTemplate{IDD_MAIN_DIALOG, "MIRVO", 0, 0, 230, 255,
                                         kMainDialogItems};

const DialogItem kMainDialogMapArea{IDC_FILE_MAP, ItemKind::Static, kTabStop, "", 7, 202, 216, 49};

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to it.
const DialogTemplate kAboutBoxTemplate{IDD_ABOUTBOX, "About MIRVO", 0, 0, 235, 55, kAboutBoxItems};
