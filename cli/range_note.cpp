/*
 * Compares the requested offset with the opened range's start, and speaks only when a positive one
 * became 0.
 */
#include "cli/range_note.h"

#include "common/show_error.h"
#include "source/raw_source.h"

void NoteMovedOffset(const CommandLine& line) {
  if (line.offset <= 0 || g_sourceSelection.startOffset != 0) return;
  ShowNotice("The offset %lld lies past the end of %s; the range starts at 0 instead.",
             static_cast<long long>(line.offset), line.file.c_str());
}
