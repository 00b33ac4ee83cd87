#include <windows.h>

#include "win/shortcut.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace win {

namespace {

const GUID clsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const DWORD clsctxInprocServer = 1;

// Method slots in the two interfaces' tables.
enum : size_t {
  slotQueryInterface = 0,
  slotRelease = 2,
  slotSetDescription = 7,
  slotSetWorkingDirectory = 9,
  slotSetArguments = 11,
  slotSetIconLocation = 17,
  slotSetPath = 20,
  slotSave = 6,  // IPersistFile
};

// An interface pointer, released when it goes out of scope.
struct ComRef {
  void* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p) comCall(p, slotRelease);
  }
};

uintptr_t word(const wchar_t* s) { return reinterpret_cast<uintptr_t>(s); }

}  // namespace

uintptr_t comCall(void* obj, size_t slot, uintptr_t a1, uintptr_t a2, uintptr_t a3) {
  using Method = uintptr_t(STDMETHODCALLTYPE*)(void*, uintptr_t, uintptr_t, uintptr_t);
  void** table = *static_cast<void***>(obj);
  return reinterpret_cast<Method>(table[slot])(obj, a1, a2, a3);
}

Error hresult(uintptr_t result) {
  int32_t hr = static_cast<int32_t>(static_cast<uint32_t>(result));
  if (hr < 0) return Error::HResult(hr);
  return {};
}

Error Shortcut::Save(const std::string& Path) const {
  if (Error e = Find(procs::CoCreateInstance)) return e;
  auto coCreateInstance =
      Fn<HRESULT(WINAPI*)(const GUID&, void*, DWORD, const GUID&, void**)>(procs::CoCreateInstance);
  ComRef link;  // declared first: released last
  HRESULT created = coCreateInstance(clsidShellLink, nullptr, clsctxInprocServer, iidShellLinkW, &link.p);
  if (Error e = hresult(static_cast<uint32_t>(created))) {
    link.p = nullptr;
    return e;
  }

  const Utf16 target(Target), arguments(Arguments), workingDir(WorkingDir), description(Description),
      iconPath(IconPath), path(Path);
  const uintptr_t results[] = {
      comCall(link.p, slotSetPath, word(target)),
      comCall(link.p, slotSetArguments, word(arguments)),
      comCall(link.p, slotSetWorkingDirectory, word(workingDir)),
      comCall(link.p, slotSetDescription, word(description)),
      comCall(link.p, slotSetIconLocation, word(iconPath),
              static_cast<uintptr_t>(static_cast<uint32_t>(static_cast<int32_t>(IconIndex)))),
  };
  for (uintptr_t r : results)
    if (Error e = hresult(r)) return e;

  ComRef persist;
  if (Error e = hresult(comCall(link.p, slotQueryInterface, reinterpret_cast<uintptr_t>(&iidPersistFile),
                                reinterpret_cast<uintptr_t>(&persist.p)))) {
    persist.p = nullptr;
    return e;
  }
  return hresult(comCall(persist.p, slotSave, word(path), TRUE));
}

}  // namespace win
