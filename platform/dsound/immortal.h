#pragma once

namespace dsound {

// A process-wide record that is never destroyed: devices the program keeps
// live until the process ends, and no other static's destructor can find
// the layer's state gone.
template <typename T>
union Immortal {
  Immortal() : value() {}
  ~Immortal() {}
  T value;
};

}  // namespace dsound
