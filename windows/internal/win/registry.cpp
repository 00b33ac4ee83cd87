#include "win/registry.h"

#include <windows.h>

#include "win/procs.h"
#include "win/utf16.h"

namespace win {

namespace {

const wchar_t linkValue[] = L"SymbolicLinkValue";

Error fromStatus(LSTATUS rc) { return Error::Win(static_cast<uint32_t>(rc)); }

// The Windows error for an NTSTATUS of ntdll.
Error fromNtStatus(LONG status) {
  using ToDosFn = ULONG(WINAPI*)(LONG);
  auto toDos = Fn<ToDosFn>(procs::RtlNtStatusToDosError);
  const ULONG code = toDos ? toDos(status) : 0;
  return Error::Win(code ? code : ERROR_GEN_FAILURE);
}

// The names of the subkeys of key, as they stand now.
Error subkeyNames(HKEY key, std::vector<std::wstring>& out) {
  wchar_t name[256];  // a key name has at most 255 characters
  for (DWORD i = 0;; ++i) {
    DWORD n = static_cast<DWORD>(std::size(name));
    const LSTATUS rc = RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return {};
    if (rc != ERROR_SUCCESS) return fromStatus(rc);
    out.emplace_back(name, n);
  }
}

// Removes what key is open on and everything under it, each subkey opened
// itself.
Error removeTree(Key& key) {
  std::vector<std::wstring> names;
  if (Error err = subkeyNames(key.Get(), names)) return err;
  for (const std::wstring& name : names) {
    HKEY h = nullptr;
    const LSTATUS rc = RegOpenKeyExW(key.Get(), name.c_str(), REG_OPTION_OPEN_LINK,
                                     DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &h);
    if (rc == ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile
    if (rc != ERROR_SUCCESS) return fromStatus(rc);
    Key sub(h);
    if (Error err = removeTree(sub)) return err;
  }
  return RemoveOpenedKey(key);
}

}  // namespace

void Key::Reset(HKEY__* h) {
  HKEY old = std::exchange(h_, h);
  if (old) RegCloseKey(old);
}

Error OpenKeyEntry(HKEY__* root, std::string_view path, unsigned long access, Key& out) {
  HKEY h = nullptr;
  const LSTATUS rc = RegOpenKeyExW(root, Utf16(path), REG_OPTION_OPEN_LINK, access, &h);
  if (rc != ERROR_SUCCESS) return fromStatus(rc);
  out.Reset(h);
  return {};
}

Error CreateKeyEntry(HKEY__* root, std::string_view path, unsigned long access, Key& out) {
  // REG_OPTION_OPEN_LINK asks for the link itself where one stands, as the
  // registry's own create operation defines it (Wine honours it too).
  HKEY h = nullptr;
  const LSTATUS rc = RegCreateKeyExW(root, Utf16(path), 0, nullptr, REG_OPTION_NON_VOLATILE | REG_OPTION_OPEN_LINK,
                                     access, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return fromStatus(rc);
  out.Reset(h);
  return {};
}

bool IsKeyLink(HKEY__* root, std::string_view path, const Key& key, std::wstring* target) {
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(key.Get(), linkValue, nullptr, &type, nullptr, &size);
  if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && type == REG_LINK) {
    if (target) {
      std::wstring to(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(to.size() * sizeof(wchar_t));
      rc = RegQueryValueExW(key.Get(), linkValue, nullptr, &type, reinterpret_cast<BYTE*>(to.data()), &got);
      to.resize(rc == ERROR_SUCCESS ? got / sizeof(wchar_t) : 0);
      *target = std::move(to);
    }
    return true;
  }
  // A link without a target yet: Windows finds nothing when it follows it.
  HKEY followed = nullptr;
  rc = RegOpenKeyExW(root, Utf16(path), 0, KEY_QUERY_VALUE, &followed);
  if (rc == ERROR_SUCCESS) RegCloseKey(followed);
  if (rc != ERROR_FILE_NOT_FOUND) return false;
  if (target) target->clear();
  return true;
}

Error RemoveOpenedKey(Key& key) {
  using DeleteFn = LONG(WINAPI*)(HANDLE);
  auto remove = Fn<DeleteFn>(procs::NtDeleteKey);
  if (!remove) return Find(procs::NtDeleteKey);
  if (LONG status = remove(key.Get()); status < 0) return fromNtStatus(status);
  key.Reset();
  return {};
}

Error RemoveKeyTree(HKEY__* root, std::string_view path) {
  Key key;
  if (Error err = OpenKeyEntry(root, path, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, key)) return err;
  return removeTree(key);
}

Error CreateKeyLink(HKEY__* root, std::string_view path, const std::wstring& target) {
  HKEY h = nullptr;
  DWORD disposition = 0;
  const LSTATUS rc = RegCreateKeyExW(root, Utf16(path), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_OPEN_LINK,
                                     KEY_ALL_ACCESS, nullptr, &h, &disposition);
  if (rc != ERROR_SUCCESS) return fromStatus(rc);
  Key link(h);
  // What stood there already (a key, or a link) is not made into a link.
  if (disposition != REG_CREATED_NEW_KEY) return Error::Win(ERROR_ALREADY_EXISTS);
  // The target's name without a terminating NUL, as Windows reads it.
  if (LSTATUS set = RegSetValueExW(link.Get(), linkValue, 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                                   static_cast<DWORD>(target.size() * sizeof(wchar_t)))) {
    // A link without a target leads nowhere; removing it is best effort.
    (void)RemoveOpenedKey(link);
    return fromStatus(set);
  }
  return {};
}

}  // namespace win
