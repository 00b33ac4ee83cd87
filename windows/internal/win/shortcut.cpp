#include <windows.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "win/shortcut.h"
#include "win/format.h"
#include "win/handle.h"
#include "win/procs.h"
#include "win/utf16.h"

// The fault-injection test build counts the link's save among the calls
// that change the machine; everywhere else it is the call itself.
#ifndef ROLVA_FAULT_LINK_SAVE
#define ROLVA_FAULT_LINK_SAVE(path, call) (call)
#endif

namespace win {

namespace {

const GUID clsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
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
  slotSave = 6,      // IPersistFile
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

// A failing Windows call of Save, as the HRESULT that Save reports.
Error lastAsHResult(DWORD code = GetLastError()) {
  return code ? Error::HResult(static_cast<int32_t>(HRESULT_FROM_WIN32(code))) : Error::Win(0);
}

// The path for a file call, taken literally ("\\?\"): no blank or dot
// at the end of a name trimmed, no length limit. A relative path stays as
// Windows reads it.
std::wstring literal(std::wstring p) {
  if (p.rfind(L"\\\\?\\", 0) == 0) return p;
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + p;
  if (p.size() > 2 && p[0] == L'\\' && p[1] == L'\\' && p[2] != L'?' && p[2] != L'.')
    return L"\\\\?\\UNC\\" + p.substr(2);
  return p;
}

// Removes the entry at path itself, through a handle on it: a file, a link
// (never what it points at) or an empty folder. Where a handle cannot be on
// the link itself although the folder's listing shows one (Wine opens what
// a link to a folder points at), nothing is removed.
Error removeItself(const std::wstring& path) {
  Handle h = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!h) return Error::Last();
  return RemoveOpenedEntry(h, path);
}

// A name beside path that nothing has: "<path>.<process>-<n>.tmp", created
// empty (CREATE_NEW, so never an entry that was there before).
Error reserveFreshName(const std::wstring& path, std::wstring& fresh) {
  static volatile LONG counter = 0;
  for (int tries = 0; tries < 100; ++tries) {
    // The numbers through the layer's own formatter: the library's
    // to_wstring brings the C runtime's wide printf into the image.
    fresh = path + Utf16(format(".%d-%d.tmp", GetCurrentProcessId(), InterlockedIncrement(&counter))).str();
    Handle f(CreateFileW(literal(fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (f) return f.Close();
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return lastAsHResult(code);
  }
  return lastAsHResult(ERROR_FILE_EXISTS);
}

// FileRenameInfoEx and its flags (Windows 10 1709 and later), named here:
// the headers show them only to builds for that version.
const auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
enum : DWORD { renameReplaceIfExists = 0x1, renamePosixSemantics = 0x2 };
// FILE_RENAME_INFO with its Flags member, which older headers leave out.
struct RenameInfo {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
static_assert(offsetof(RenameInfo, RootDirectory) == 8 && offsetof(RenameInfo, FileName) == 20);

// What Windows or a file system answers to a rename it does not know.
bool renameNotSupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Renames `from` to `to`, replacing the entry at `to`. Where the file system
// has them, with POSIX semantics: the name changes over at once even while
// another program (a scanner, the shell) holds the old link with delete
// sharing, so that there is always a link at the name. Elsewhere (FAT,
// network shares, Windows before 10 1709) the ordinary replacing move.
// Returns the Windows error code, 0 on success.
DWORD renameReplacing(const std::wstring& from, const std::wstring& to) {
  {
    Handle h = OpenEntry(from, DELETE | SYNCHRONIZE);
    if (!h) return GetLastError();
    const size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(offsetof(RenameInfo, FileName) + bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameInfo*>(buf.data());
    info->Flags = renameReplaceIfExists | renamePosixSemantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    memcpy(info->FileName, to.c_str(), bytes + sizeof(wchar_t));
    auto setInfo =
        Fn<BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)>(procs::SetFileInformationByHandle);
    if (setInfo && setInfo(h.Get(), fileRenameInfoEx, info, static_cast<DWORD>(buf.size()))) return 0;
    const DWORD code = setInfo ? GetLastError() : ERROR_CALL_NOT_IMPLEMENTED;
    if (!renameNotSupported(code)) return code;
  }
  auto moveFileEx = Fn<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD)>(procs::MoveFileExW);
  if (!moveFileEx) return ERROR_CALL_NOT_IMPLEMENTED;
  if (moveFileEx(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD code = GetLastError();
  return code ? code : ERROR_INVALID_PARAMETER;
}

// The attributes of the entry at path itself (what the listing shows counts
// too: Wine shows a link to a folder only there); INVALID_FILE_ATTRIBUTES
// when nothing is there.
DWORD entryAttributes(const std::wstring& path) {
  DWORD attr = INVALID_FILE_ATTRIBUTES;
  {
    Handle h = OpenEntry(path, FILE_READ_ATTRIBUTES);
    FILE_BASIC_INFO info{};
    if (h && GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info)) attr = info.FileAttributes;
  }
  const DWORD listed = ListedAttributes(path);
  if (listed) attr = attr == INVALID_FILE_ATTRIBUTES ? listed : attr | listed;
  return attr;
}

// Puts the written file `fresh` at path by renaming it there, which
// replaces the entry at path itself: a link or a second name of another
// file loses only that name, and what it leads to keeps its bytes. A rename
// never replaces a folder: a folder (only an empty one goes) or a link to one
// at the name is removed as itself first. A file held by another program is
// waited for a little, as the other moves wait. Where the old link still
// cannot be replaced (in use where renames have no POSIX semantics, or
// read-only), it is first renamed aside under a name of this run's own and
// removed once the new one is in place; if the new one cannot be put there,
// the old one goes back: at no moment is the name left without a link for
// longer than between two renames. `existed` tells whether something stood
// at the name.
Error moveIntoPlace(const std::wstring& fresh, const std::wstring& path, bool& existed) {
  const std::wstring from = literal(fresh), to = literal(path);
  const DWORD attr = entryAttributes(to);
  existed = attr != INVALID_FILE_ATTRIBUTES;
  const bool folder = existed && (attr & FILE_ATTRIBUTE_DIRECTORY);
  if (folder) {
    if (Error gone = removeItself(to); gone && gone.code() != ERROR_FILE_NOT_FOUND && gone.code() != ERROR_PATH_NOT_FOUND)
      return lastAsHResult(gone.code());
  }
  static const DWORD pausesMs[] = {50, 100, 200, 400, 500, 750};
  const auto inUse = [](DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED; };
  DWORD code = renameReplacing(from, to);
  for (DWORD pause : pausesMs) {
    if (!inUse(code)) break;
    Sleep(pause);
    code = renameReplacing(from, to);
  }
  if (code && inUse(code) && existed && !folder) {
    const std::wstring aside = from + L".old";
    if (renameReplacing(to, aside) == 0) {
      code = renameReplacing(from, to);
      if (code == 0) {
        (void)removeItself(aside);
      } else {
        (void)renameReplacing(aside, to);
      }
    }
  }
  return code ? lastAsHResult(code) : Error();
}

}  // namespace

void NotifyShell(long event, const std::string& path) {
  auto notify = Fn<void(WINAPI*)(LONG, UINT, LPCVOID, LPCVOID)>(procs::SHChangeNotify);
  if (!notify) return;
  const Utf16 p(path);
  notify(event, SHCNF_PATHW, p.c_str(), nullptr);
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
  if (!AppUserModelID.empty())
    if (Error e = setAppUserModelID(link.p, Utf16(AppUserModelID))) return e;

  ComRef persist;
  if (Error e = hresult(comCall(link.p, slotQueryInterface, reinterpret_cast<uintptr_t>(&iidPersistFile),
                                reinterpret_cast<uintptr_t>(&persist.p)))) {
    persist.p = nullptr;
    return e;
  }
  // Written under a fresh name beside Path and then renamed into place, so
  // that whatever stands at Path (a link, a second name of another file, a
  // read-only file) is replaced as an entry and never written through.
  std::wstring fresh;
  if (Error e = reserveFreshName(path.str(), fresh)) return e;
  Error err = hresult(ROLVA_FAULT_LINK_SAVE(fresh.c_str(), comCall(persist.p, slotSave, word(fresh.c_str()), TRUE)));
  bool existed = false;
  if (!err) err = moveIntoPlace(fresh, path.str(), existed);
  if (err) {
    (void)removeItself(literal(fresh));
    return err;
  }
  NotifyShell(existed ? SHCNE_UPDATEITEM : SHCNE_CREATE, Path);
  return {};
}

}  // namespace win
