#include "ui/app_icon.h"

static void RegisterIconResources() {
  // The icons live in a static library, whose resource registration the
  // linker would drop unless something names it.
  static const bool registered = [] {
    Q_INIT_RESOURCE(mirvo);
    return true;
  }();
  (void)registered;
}

QIcon ApplicationIcon() {
  RegisterIconResources();
  QIcon icon;
  for (const int size : {16, 32, 48}) {
    icon.addFile(QStringLiteral(":/icons/mirvo-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}
