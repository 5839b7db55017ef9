#pragma once

#include "ui/dialog_template.h"

// IDD_MAIN_DIALOG: the working window.
extern const DialogTemplate kMainDialogTemplate;

// IDD_ABOUTBOX: icon, version line and OK.
extern const DialogTemplate kAboutBoxTemplate;
