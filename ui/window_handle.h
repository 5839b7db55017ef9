#pragma once

#include "sound/sound_system.h"

class QWidget;

// The opaque window handle that the sound layer records for a widget.
OwnerWindow WindowHandle(QWidget* widget);

// The widget behind a recorded handle, or null when there is none or that
// widget no longer exists.
QWidget* WidgetFromHandle(OwnerWindow handle);
