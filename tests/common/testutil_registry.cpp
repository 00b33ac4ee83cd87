// The current user's registry, read and written by value.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "testutil.h"
#include "win/utf16.h"

namespace testutil {

using win::fromUtf16;
using win::Utf16;

// Reads, writes, removes and records keys below HKEY_CURRENT_USER, with key paths given relative
// to it. Plain reads and writes follow registry links; the functions for deletion, links and
// recording open the link itself, so that they do not reach into its target. walkKey flattens a
// key into a State, one entry for each key and value, which lets two moments be compared.
// RefusedRegistration redirects HKEY_CURRENT_USER for this process, so the other functions work on
// its private key while it lives.
std::string RegValue::text() const {
  // The size is in bytes, two to a UTF-16 unit. Strings may be stored with or without a closing
  // NUL: "ab" with one is 6 bytes, 3 units, and 2 after trimming.
  std::wstring w(reinterpret_cast<const wchar_t*>(data.data()), data.size() / 2);
  while (!w.empty() && w.back() == 0) w.pop_back();
  return fromUtf16(w);
}
// Data shorter than four bytes gives 0. The type is not checked.
uint32_t RegValue::dword() const {
  uint32_t v = 0;
  if (data.size() >= 4) memcpy(&v, data.data(), 4);
  return v;
}

// nullopt stands for a missing key as well as a missing value. An empty name reads the default
// value.
std::optional<RegValue> regGet(const std::string& key, const std::string& name) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::nullopt;
  RegValue v;
  DWORD size = 0;
  // Asks for the size only; the second call fetches the data, and its own size is the one kept.
  LSTATUS rc = RegQueryValueExW(k, name.empty() ? nullptr : Utf16(name).c_str(), nullptr, &v.type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    v.data.resize(size);
    rc = RegQueryValueExW(k, name.empty() ? nullptr : Utf16(name).c_str(), nullptr, &v.type, v.data.data(), &size);
    v.data.resize(size);
  }
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return v;
}

// Follows a link, so one whose target is gone counts as absent; regEntryExists would report it as
// present.
bool regKeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Creates the key and its missing parents. Errors are not reported, so a caller who depends on the
// value has to read it back.
void regSetString(const std::string& key, const std::string& name, const std::string& value, DWORD type) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
    return;
  // The stored size covers the terminating NUL: two characters take (2 + 1) * 2 = 6 bytes.
  Utf16 w(value);
  RegSetValueExW(k, name.empty() ? nullptr : Utf16(name).c_str(), 0, type,
                 reinterpret_cast<const BYTE*>(w.c_str()), static_cast<DWORD>((w.size() + 1) * 2));
  RegCloseKey(k);
}

void regSetDword(const std::string& key, const std::string& name, uint32_t value) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
    return;
  RegSetValueExW(k, Utf16(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(k);
}

namespace {

using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);
using NtQueryKeyFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

template <class F>
F ntdll(const char* name) {
  // ntdll is loaded in every Windows process, so its handle can be asked for without loading it. F
  // must match the function's real signature, as nothing checks it.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The key at name under parent itself, a registry link included.
HKEY openItself(HKEY parent, const std::wstring& name, REGSAM access) {
  HKEY k;
  if (RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK, access, &k) != ERROR_SUCCESS) return nullptr;
  return k;
}

// Removes the key h is open on and everything under it, a link as a link.
void deleteItself(HKEY h) {
  // Names are gathered first, because deleting keys during the enumeration would shift the indexes
  // and skip some.
  std::vector<std::wstring> subkeys;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // In: room in the buffer; out: the name's length. It must be set anew each round. Key names
    // have at most 255 characters, which fit with their NUL.
    DWORD n = 256;
    if (RegEnumKeyExW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, n);
  }
  // Subkeys go first, since a key that still has any cannot be deleted. The recursive call closes
  // the handle it is given.
  for (const std::wstring& s : subkeys)
    if (HKEY k = openItself(h, s, DELETE | KEY_ENUMERATE_SUB_KEYS)) deleteItself(k);
  // Deletes by handle, so a link opened as itself goes and its target stays. The handle still has
  // to be closed afterwards.
  ntdll<NtDeleteKeyFn>("NtDeleteKey")(h);
  RegCloseKey(h);
}

// A key's name in the registry's own namespace ("\REGISTRY\USER\...").
std::wstring nativeName(HKEY k) {
  // The answer is a four-byte length in bytes followed by the name without a NUL. Names over (4096
  // - 4) / 2 = 2046 characters do not fit, and the result is then empty.
  std::vector<unsigned char> buf(4096);
  ULONG got = 0;
  if (ntdll<NtQueryKeyFn>("NtQueryKey")(k, 3 /* KeyNameInformation */, buf.data(), ULONG(buf.size()), &got) != 0)
    return {};
  ULONG len;
  memcpy(&len, buf.data(), 4);
  return std::wstring(reinterpret_cast<const wchar_t*>(buf.data() + 4), len / 2);
}

}  // namespace

// A missing key is no error. If key is itself a link, only the link is removed.
void regDeleteTree(const std::string& key) {
  if (HKEY k = openItself(HKEY_CURRENT_USER, Utf16(key).str(), DELETE | KEY_ENUMERATE_SUB_KEYS)) deleteItself(k);
}

// The target must exist, because its native name is taken from an open handle; a path relative to
// HKEY_CURRENT_USER would not do as link data.
bool regMakeLink(const std::string& key, const std::string& target) {
  HKEY t;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(target), 0, KEY_QUERY_VALUE, &t) != ERROR_SUCCESS) return false;
  const std::wstring to = nativeName(t);
  RegCloseKey(t);
  if (to.empty()) return false;
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, nullptr, REG_OPTION_CREATE_LINK,
                      KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  // The target's name without a terminating NUL, as Windows reads it.
  const LSTATUS rc = RegSetValueExW(k, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(to.data()),
                                    DWORD(to.size() * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

// Empty when there is no key, when the key is not a link, or when the target exceeds the 2048
// characters of the buffer.
std::string regLinkTarget(const std::string& key) {
  HKEY k = openItself(HKEY_CURRENT_USER, Utf16(key).str(), KEY_QUERY_VALUE);
  if (!k) return {};
  std::wstring to(2048, L'\0');
  DWORD type = 0, size = DWORD(to.size() * sizeof(wchar_t));
  const LSTATUS rc =
      RegQueryValueExW(k, L"SymbolicLinkValue", nullptr, &type, reinterpret_cast<BYTE*>(to.data()), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_LINK) return {};
  to.resize(size / sizeof(wchar_t));
  return fromUtf16(to);
}

// Opens through a link, so for a link this is the name of the key it leads to, in the same form
// that regLinkTarget returns.
std::string regNativeName(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return {};
  const std::wstring name = nativeName(k);
  RegCloseKey(k);
  return fromUtf16(name);
}

// True also for a link whose target does not exist.
bool regEntryExists(const std::string& key) {
  HKEY k = openItself(HKEY_CURRENT_USER, Utf16(key).str(), KEY_QUERY_VALUE);
  if (k) RegCloseKey(k);
  return k != nullptr;
}

}  // namespace testutil

namespace testutil {

namespace {

// Each byte is mixed in by xor and a multiplication that wraps at 64 bits, so the order of bytes
// counts. The result is used only to tell whether data changed.
uint64_t fnv(const unsigned char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Matches a whole path regardless of letter case, not a prefix; subkeys are left out because
// walkKey returns before reaching them.
bool skipped(const std::string& key, const std::vector<std::string>& skip) {
  for (const std::string& s : skip)
    if (CompareStringOrdinal(Utf16(key), -1, Utf16(s), -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}

void walkKey(HKEY parent, const std::string& path, const std::vector<std::string>& skip, State& out) {
  if (!path.empty() && skipped(path, skip)) return;
  HKEY k;  // a registry link itself, recorded with its SymbolicLinkValue, never followed
  if (RegOpenKeyExW(parent, path.empty() ? nullptr : Utf16(path).c_str(), path.empty() ? 0 : REG_OPTION_OPEN_LINK,
                    KEY_READ, &k) != ERROR_SUCCESS) {
    // Recorded rather than passed over, so that a key which becomes unreadable shows up as a
    // difference.
    out[path + "\\"] = "cannot be opened";
    return;
  }
  // The trailing backslash marks a key. A default value has an empty name and therefore the same
  // entry, where its description replaces "key".
  out[path + "\\"] = "key";
  std::vector<wchar_t> name(16384);
  std::vector<unsigned char> data;
  for (DWORD i = 0;; ++i) {
    // Both lengths are overwritten by the call and must be reset each round. With no data buffer
    // it reports the size alone.
    DWORD nameLen = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LSTATUS rc = RegEnumValueW(k, i, name.data(), &nameLen, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
      out[path + "\\<value " + std::to_string(i) + ">"] = "cannot be read";
      continue;
    }
    const std::wstring valueName(name.data(), nameLen);
    data.assign(size, 0);
    RegQueryValueExW(k, valueName.c_str(), nullptr, &type, data.data(), &size);
    data.resize(size);
    char buf[48];
    // A REG_DWORD, for instance, reads "type 4 size 4 " and sixteen hex digits of hash, so large
    // values cost no more than small ones.
    snprintf(buf, sizeof buf, "type %lu size %lu %016llx", static_cast<unsigned long>(type),
             static_cast<unsigned long>(size), static_cast<unsigned long long>(fnv(data.data(), data.size())));
    out[path + "\\" + fromUtf16(valueName)] = buf;
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(k, i, name.data(), &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(fromUtf16(std::wstring_view(name.data(), nameLen)));
  }
  // Closed before descending, so a deep tree does not hold one handle for each level. Each subkey
  // is opened by its full path from parent.
  RegCloseKey(k);
  for (const std::string& s : subkeys) walkKey(parent, path.empty() ? s : path + "\\" + s, skip, out);
}

}  // namespace

State registryState(const std::vector<std::string>& skip) {
  State out;
  walkKey(HKEY_CURRENT_USER, "", skip, out);
  return out;
}

// An absent key gives an empty State, where walkKey alone would record it as one that cannot be
// opened.
State registryKeyState(const std::string& key) {
  State out;
  if (regEntryExists(key)) walkKey(HKEY_CURRENT_USER, key, {}, out);
  return out;
}

}  // namespace testutil

// ---- registry links ----------------------------------------------------------

namespace testutil {

namespace {

using NtDeleteKeyFn = LONG(WINAPI*)(HANDLE);

}  // namespace

// Deletes the key found there without asking whether it is a link, so the caller must know that it
// is; regRemoveLinksUnder checks first. If the key cannot be opened, the result is true only when
// no link can be read there.
bool regRemoveLink(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key), REG_OPTION_OPEN_LINK, DELETE | KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return regLinkTarget(key).empty();
  static const auto del = reinterpret_cast<NtDeleteKeyFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
  const bool ok = del && del(k) == 0;
  RegCloseKey(k);
  return ok;
}

// A link is removed without going below it, since its subkeys would be the target's. Ordinary keys
// stay.
void regRemoveLinksUnder(const std::string& key) {
  if (!regLinkTarget(key).empty()) {
    regRemoveLink(key);
    return;
  }
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key), REG_OPTION_OPEN_LINK, KEY_READ, &k) != ERROR_SUCCESS) return;
  // Gathered before the recursion, which may delete some of these keys and so shift the indexes.
  std::vector<std::string> subkeys;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = 256;
    if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(fromUtf16(std::wstring_view(name, n)));
  }
  RegCloseKey(k);
  for (const std::string& s : subkeys) regRemoveLinksUnder(key + "\\" + s);
}

}  // namespace testutil

namespace testutil {

// Makes registration fail for code in this process: HKEY_CURRENT_USER is pointed at a private key
// in which Uninstall is volatile, and Windows refuses a lasting subkey below a volatile one.
// regSetString on Uninstall\Rolva asks for a lasting key and so writes nothing. The process id in
// the name keeps parallel runs apart.
RefusedRegistration::RefusedRegistration(const std::string& tag)
    : key_("Software\\RolvaTest-" + tag + "-" + std::to_string(GetCurrentProcessId())) {
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf16(key_), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr) !=
      ERROR_SUCCESS)
    return;
  HKEY k;
  if (RegCreateKeyExW(root_, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, nullptr,
                      REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  RegCloseKey(k);
  // Done last, since the keys above are reached through the real HKEY_CURRENT_USER. Only this
  // process is redirected, not the programs it starts.
  ok_ = RegOverridePredefKey(HKEY_CURRENT_USER, root_) == ERROR_SUCCESS;
}

RefusedRegistration::~RefusedRegistration() {
  // Must come first: while the redirection holds, key_ would be looked up inside itself and the
  // private key would remain.
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (root_) RegCloseKey(root_);
  RegDeleteTreeW(HKEY_CURRENT_USER, Utf16(key_));
  RegDeleteKeyW(HKEY_CURRENT_USER, Utf16(key_));
}

}  // namespace testutil
