#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

class QDialog;
class QIcon;
class QWidget;

// What a control is; each kind maps onto one widget class.
enum class ItemKind { PushButton, DefPushButton, Edit, Static, Icon, ComboBox, ListBox, Tabs };

// The item styles that change how the widget behaves.
enum ItemStyle : uint32_t {
  kTabStop = 1u << 0,      // reached with Tab and given focus by clicks
  kGroup = 1u << 1,        // starts a group; no effect on the widgets used here
  kBorder = 1u << 2,       // edit box drawn with a frame
  kAutoHScroll = 1u << 3,  // edit box scrolls sideways (every line edit does)
  kNoPrefix = 1u << 4,     // "&" is shown as it is; otherwise a label's "&x" is the access key
                           // of the control after it in the template
};

// One control of a template; geometry in dialog units.
struct DialogItem {
  int id;
  ItemKind kind;
  uint32_t styles;
  const char* text;
  int x, y, w, h;
};

// A dialog's window and its controls in template order, which is also the
// tab order.
struct DialogTemplate {
  int id;
  const char* caption;
  int x, y, w, h;
  std::span<const DialogItem> items;
};

// Dialog base units of a font: the average character width and the height,
// in pixels.
struct DialogBaseUnits {
  int x;
  int y;
};

DialogBaseUnits MeasureDialogFont(const QFont& font);

// Dialog units to pixels: x by baseX / 4, y by baseY / 8, rounded.
QRect MapDialogRect(const QRect& units, DialogBaseUnits base);

// Sizes the dialog to the template and creates its controls in template
// order, measured in the application's font. icon fills the icon controls.
// Returns the widgets in template order.
std::vector<QWidget*> BuildDialog(QDialog& dialog, const DialogTemplate& templ, const QIcon& icon);

// The widget of the control with that id, or null (labels share id -1).
QWidget* FindDialogItem(const std::vector<QWidget*>& items, const DialogTemplate& templ, int id);

// Moves a window so that its frame is centred on area, kept within bounds.
void CentreWindow(QWidget& window, const QRect& area, const QRect& bounds);
