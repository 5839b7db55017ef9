#pragma once

#include <QString>

// The program's own string resources. An id without a string gives empty
// text, as a missing resource does.
QString LoadResourceString(unsigned id);
