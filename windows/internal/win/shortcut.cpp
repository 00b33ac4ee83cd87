#include <windows.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>

#include "win/shortcut.h"
#include "win/format.h"
#include "win/handle.h"
#include "win/link_file.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace win {

namespace {

const GUID clsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
// System.AppUserModel.ID, defined here as the other ids are: the image does
// not link the uuid library's table of every id in the SDK.
const PROPERTYKEY pkeyAppUserModelID = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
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
  slotSave = 6,      // IPersistStream
  slotSetValue = 6,  // IPropertyStore
  slotCommit = 7,    // IPropertyStore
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

uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Gives the link its own System.AppUserModel.ID through its property store,
// committed so that the following IPersistFile::Save writes it.
Error setAppUserModelID(void* link, const Utf16& id) {
  ComRef store;
  if (Error e = hresult(comCall(link, slotQueryInterface, word(&iidPropertyStore), word(&store.p)))) {
    store.p = nullptr;
    return e;
  }
  PROPVARIANT value{};
  value.vt = VT_LPWSTR;
  value.pwszVal = const_cast<wchar_t*>(id.c_str());  // SetValue copies it
  if (Error e = hresult(comCall(store.p, slotSetValue, word(&pkeyAppUserModelID), word(&value)))) return e;
  return hresult(comCall(store.p, slotCommit));
}

DWORD WINAPI saveOnThread(void* arg) {
  auto* save = static_cast<LinkSave*>(arg);
  // Each worker is a single-threaded apartment of its own, the model the
  // shell's objects are written for. On a thread of the caller's that is
  // already one, this only counts it again; on one of the multithreaded
  // apartment it fails, and the link is saved there.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  save->Err = save->Link->Save(save->Path);
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

}  // namespace

void NotifyShell(long event, const std::string& path) {
  auto notify = Fn<void(WINAPI*)(LONG, UINT, LPCVOID, LPCVOID)>(procs::SHChangeNotify);
  if (!notify) return;
  const Utf16 p(path);
  // A removed item is named by the shell's simple form of its path, as the
  // shell itself must name an item that is gone; it is made from the text
  // alone, with no look at the disk (under Wine, a path given as text is
  // parsed through the shell's folders first, and fails, at a cost of
  // milliseconds per item).
  if (event == SHCNE_DELETE) {
    auto simple = Fn<PIDLIST_ABSOLUTE(WINAPI*)(PCWSTR)>(procs::SHSimpleIDListFromPath);
    if (PIDLIST_ABSOLUTE item = simple ? simple(p.c_str()) : nullptr) {
      notify(event, SHCNF_IDLIST | SHCNF_FLUSHNOWAIT, item, nullptr);
      CoTaskMemFree(item);
      return;
    }
  }
  // Delivery begins before the call returns: a run that exits right after
  // does not take its notifications with it.
  notify(event, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, p.c_str(), nullptr);
}

void SaveAll(std::span<LinkSave> saves) {
  Threads threads;
  for (LinkSave& save : saves)
    if (!threads.Start(&saveOnThread, &save)) saveOnThread(&save);
  threads.Join();
}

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
      iconPath(IconPath);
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
  if (!AppUserModelID.empty())
    if (Error e = setAppUserModelID(link.p, Utf16(AppUserModelID))) return e;

  // The link's bytes, saved into memory and written with a handle of our
  // own: so they are flushed to the disk before the rename that gives them
  // the link's name, and no program that the shell starts for a saved file
  // (Wine's menu builder) sees the fresh name.
  ComRef persist;
  if (Error e = hresult(comCall(link.p, slotQueryInterface, word(&iidPersistStream), word(&persist.p)))) {
    persist.p = nullptr;
    return e;
  }
  ComRef stream;
  if (Error e = hresult(
          static_cast<uint32_t>(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(&stream.p))))) {
    stream.p = nullptr;
    return e;
  }
  if (Error e = hresult(comCall(persist.p, slotSave, word(stream.p), TRUE))) return e;
  ULARGE_INTEGER end{};
  if (Error e = hresult(static_cast<uint32_t>(
          static_cast<IStream*>(stream.p)->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end))))
    return e;
  HGLOBAL memory = nullptr;
  if (Error e = hresult(static_cast<uint32_t>(GetHGlobalFromStream(static_cast<IStream*>(stream.p), &memory))))
    return e;
  const void* bytes = GlobalLock(memory);
  if (!bytes && end.QuadPart) return Error::HResult(static_cast<int32_t>(E_OUTOFMEMORY));
  bool existed = false;
  Error err = WriteLinkFile(Path, bytes, static_cast<size_t>(end.QuadPart), existed);
  if (bytes) GlobalUnlock(memory);
  if (err) return err;
  NotifyShell(existed ? SHCNE_UPDATEITEM : SHCNE_CREATE, Path);
  return {};
}

}  // namespace win
