#pragma once

#include "ui/dialog_template.h"

// IDD_MAIN_DIALOG: the working window.
extern const DialogTemplate kMainDialogTemplate;

// IDD_ABOUTBOX: icon, version line and OK.
extern const DialogTemplate kAboutBoxTemplate;

// Where the file map sits in the main dialog, in dialog units: below every
// control of the template, across the dialog's width.
extern const DialogItem kMainDialogMapArea;
