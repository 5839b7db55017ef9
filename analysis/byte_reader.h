#pragma once

// The analysis reads through the source layer's positioned reader, or any
// other function of its shape (a test's bytes in memory).
#include "source/file_io.h"
