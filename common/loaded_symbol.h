#pragma once

#include <dlfcn.h>

// Libraries loaded at run time (so that a program that never needs them
// never maps them) are bound function by function: this stores `name`'s
// address in `function`, as the pointer type it is declared with, and
// says whether the library had it.
template <typename Pointer>
bool LoadSymbol(void* library, const char* name, Pointer& function) {
  function = reinterpret_cast<Pointer>(dlsym(library, name));
  return function != nullptr;
}
