/*
 * Finds interface text by numeric id in a constant table.
 */
#include "ui/string_table.h"

#include <array>

#include "ui/resource.h"

namespace {

struct StringResource {
  unsigned id;
  const char* text;
};

constexpr std::array kStrings{
    StringResource{IDS_ABOUTBOX, "&About MIRVO..."},
};

}  // namespace

QString LoadResourceString(unsigned id) {
  for (const StringResource& entry : kStrings) {
    // The first match wins, so a later duplicate id is unreachable.
    if (entry.id == id) return QString::fromUtf8(entry.text);
  }
  return {};
}
