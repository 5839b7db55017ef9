#pragma once

#include "platform/dsound/direct_sound.h"

class QWidget;

// The opaque window handle that the sound layer records for a widget.
HWND WindowHandle(QWidget* widget);

// The widget behind a recorded handle, or null when there is none or that
// widget no longer exists.
QWidget* WidgetFromHandle(HWND handle);
