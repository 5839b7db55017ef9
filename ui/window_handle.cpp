#include "ui/window_handle.h"

#include <QApplication>
#include <QWidget>

OwnerWindow WindowHandle(QWidget* widget) {
  return static_cast<OwnerWindow>(widget);
}

QWidget* WidgetFromHandle(OwnerWindow handle) {
  if (handle == nullptr) return nullptr;
  // The sound system keeps its window for the whole run; checking against
  // the living widgets keeps a box from being parented to a destroyed one.
  const QWidgetList widgets = QApplication::allWidgets();
  for (QWidget* widget : widgets) {
    if (WindowHandle(widget) == handle) return widget;
  }
  return nullptr;
}
