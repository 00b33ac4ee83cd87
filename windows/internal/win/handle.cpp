#include "win/handle.h"

#include <windows.h>

#include "win/procs.h"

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

bool Threads::Start(Proc proc, void* arg, size_t stackReserve) {
  auto create = Fn<decltype(&::CreateThread)>(procs::CreateThread);
  if (!create || started_ == std::size(threads_)) return false;
  HANDLE h = create(nullptr, stackReserve, proc, arg, stackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (!h) return false;
  threads_[started_++] = h;
  return true;
}

void Threads::Join() {
  if (started_) WaitForMultipleObjects(started_, threads_, TRUE, INFINITE);
  for (DWORD i = 0; i < started_; ++i) CloseHandle(threads_[i]);
  started_ = 0;
}

}  // namespace win
