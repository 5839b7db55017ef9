#pragma once

#include <QIcon>

// IDR_MAINFRAME: the application icon at 16, 32 and 48 pixels.
QIcon ApplicationIcon();
