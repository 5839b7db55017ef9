#include "ui/dialog_templates.h"

#include <array>

#include "ui/resource.h"

namespace {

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
};

constexpr std::array kAboutBoxItems{
    DialogItem{IDC_STATIC, ItemKind::Icon, 0, "", 11, 17, 20, 20},
    DialogItem{IDC_STATIC, ItemKind::Static, kNoPrefix | kGroup, "MIRVO Version 1.0", 40, 10, 119,
               8},
    DialogItem{IDOK, ItemKind::DefPushButton, kGroup | kTabStop, "OK", 178, 7, 50, 14},
};

}  // namespace

// The dialog grew by the map's height; the controls above it stay put.
const DialogTemplate kMainDialogTemplate{IDD_MAIN_DIALOG, "MIRVO", 0, 0, 230, 160,
                                         kMainDialogItems};

const DialogItem kMainDialogMapArea{IDC_FILE_MAP, ItemKind::Static, kTabStop, "", 7, 98, 216, 58};

const DialogTemplate kAboutBoxTemplate{IDD_ABOUTBOX, "About MIRVO", 0, 0, 235, 55, kAboutBoxItems};
