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

// Binds a library's functions one call at a time and keeps the first name
// the library lacked: a library missing any one of them is not used.
class SymbolBinder {
 public:
  explicit SymbolBinder(void* library) : library_(library) {}

  template <typename Pointer>
  void operator()(Pointer& function, const char* name) {
    if (!LoadSymbol(library_, name, function) && missing_ == nullptr) missing_ = name;
  }
  bool Complete() const { return missing_ == nullptr; }
  // Null while every function asked for was found.
  const char* Missing() const { return missing_; }

 private:
  void* library_;
  const char* missing_ = nullptr;
};
