#pragma once

// Any non-null window handle will do: the sound layer only records it.
inline void* TestWindow() {
  static int window;
  return &window;
}
