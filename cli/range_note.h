#pragma once

#include "cli/command_line.h"

// Once the range is open: an offset past the end of the file moves the range
// to the file's start, as the dialog moves it; the command line says so
// (ShowNotice), since nobody sees its boxes change.
void NoteMovedOffset(const CommandLine& line);
