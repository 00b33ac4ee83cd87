#include "win/handle.h"

#include <windows.h>

namespace win {

void Handle::Reset(void* h) {
  void* old = std::exchange(h_, h);
  if (Valid(old)) CloseHandle(old);
}

Error Handle::Close() {
  void* h = Release();
  if (Valid(h) && !CloseHandle(h)) return Error::Last();
  return {};
}

FindHandle::~FindHandle() {
  if (Handle::Valid(h_)) FindClose(h_);
}

}  // namespace win
