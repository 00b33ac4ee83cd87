// The power-cut model behind ROLVA_FAULT=power:N (see power_cut.h). Built
// without the wrappers of fault_hooks.h: what it does itself is no call of
// the setup's.
#include "power_cut.h"

#include <string>
#include <vector>

namespace rolva_faults::power {

namespace {

// A file's data that has not reached the disk.
struct Unflushed {
  std::wstring path;  // the name it has now, as the setup's calls give it
  std::wstring key;   // the same, compared without case or "\\?\" prefix
  std::vector<std::pair<unsigned long long, unsigned long long>> ranges;  // [from, to)
  bool fresh = false;  // made or emptied since its last flush
  HANDLE writer = nullptr;  // the handle that wrote last, for a file no one else may write while it is open
};

// One registry value or key as it stood.
struct RegTree {
  bool existed = false;
  struct Value {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  std::vector<Value> values;
  std::vector<std::pair<std::wstring, RegTree>> keys;
};
struct RegUndo {
  bool isValue = false;
  std::wstring path;  // under HKEY_CURRENT_USER
  std::wstring name;  // the value's name
  RegTree::Value value;
  bool valueExisted = false;
  RegTree tree;
};

struct Model {
  bool on = false;
  SRWLOCK lock = SRWLOCK_INIT;
  volatile LONG underWay = 0;
  std::vector<Unflushed> files;
  std::vector<RegUndo> reg;
  std::wstring userRoot;  // HKEY_CURRENT_USER's own name, "\REGISTRY\USER\<sid>"
};
Model* model = nullptr;

struct Locked {
  Locked() { AcquireSRWLockExclusive(&model->lock); }
  ~Locked() { ReleaseSRWLockExclusive(&model->lock); }
};

// Keeps the caller's last error through the model's own calls.
struct KeepError {
  DWORD e = GetLastError();
  ~KeepError() { SetLastError(e); }
};

std::wstring keyOf(const wchar_t* p) {
  std::wstring s(p ? p : L"");
  if (s.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    s = L"\\\\" + s.substr(8);
  } else if (s.compare(0, 4, L"\\\\?\\") == 0) {
    s = s.substr(4);
  }
  if (!s.empty()) CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

bool nameOf(HANDLE h, wchar_t* out, DWORD cap);

// The name as the file system resolves it (folders that are links followed,
// as a handle's final path gives it), so that a file reached by two paths
// (Wine's desktop is a link to a Unix folder) has one record: the entry
// itself when it stands, else its folder's resolved name and its own.
std::wstring canonical(const wchar_t* path) {
  if (!path || !*path) return {};
  wchar_t out[1024];
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const bool ok = nameOf(h, out, 1024);
    CloseHandle(h);
    if (ok) return out;
  }
  const std::wstring p(path);
  const size_t cut = p.find_last_of(L'\\');
  if (cut == std::wstring::npos) return p;
  h = CreateFileW(p.substr(0, cut).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const bool ok = nameOf(h, out, 1024);
    CloseHandle(h);
    if (ok) return std::wstring(out) + p.substr(cut);
  }
  return p;
}

Unflushed* find(const std::wstring& key) {
  for (Unflushed& f : model->files)
    if (f.key == key) return &f;
  return nullptr;
}

void drop(const std::wstring& key) {
  for (size_t i = 0; i < model->files.size(); ++i)
    if (model->files[i].key == key) {
      model->files.erase(model->files.begin() + static_cast<long>(i));
      return;
    }
}

bool nameOf(HANDLE h, wchar_t* out, DWORD cap) {
  const DWORD n = GetFinalPathNameByHandleW(h, out, cap, FILE_NAME_NORMALIZED);
  if (!n || n >= cap) {
    out[0] = 0;
    return false;
  }
  return true;
}

// The record of the file at path, a resolved name.
Unflushed& record(const wchar_t* path) {
  const std::wstring key = keyOf(path);
  if (Unflushed* f = find(key)) return *f;
  model->files.push_back({path, key, {}, false, nullptr});
  return model->files.back();
}

void addRange(Unflushed& f, unsigned long long from, unsigned long long to) {
  if (from >= to) return;
  for (auto& r : f.ranges)
    if (from <= r.second && to >= r.first) {
      r.first = r.first < from ? r.first : from;
      r.second = r.second > to ? r.second : to;
      return;
    }
  f.ranges.push_back({from, to});
}

// --- the registry -----------------------------------------------------

using NtQueryKeyFn = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

std::wstring ntName(HKEY key) {
  static NtQueryKeyFn query =
      reinterpret_cast<NtQueryKeyFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  if (!query) return {};
  std::vector<BYTE> buf(4096);
  ULONG got = 0;
  if (query(key, 3 /* KeyNameInformation */, buf.data(), static_cast<ULONG>(buf.size()), &got) < 0) return {};
  const ULONG len = *reinterpret_cast<ULONG*>(buf.data());
  return std::wstring(reinterpret_cast<wchar_t*>(buf.data() + sizeof(ULONG)), len / sizeof(wchar_t));
}

// The key's path under HKEY_CURRENT_USER; false for a key elsewhere.
bool userPath(HKEY key, const wchar_t* sub, std::wstring& out) {
  out.clear();
  if (key != HKEY_CURRENT_USER) {
    std::wstring name = ntName(key);
    if (model->userRoot.empty() || name.size() < model->userRoot.size() ||
        _wcsnicmp(name.c_str(), model->userRoot.c_str(), model->userRoot.size()) != 0)
      return false;
    out = name.substr(model->userRoot.size());
    if (!out.empty() && out[0] == L'\\') out.erase(0, 1);
  }
  if (sub && *sub) out = out.empty() ? std::wstring(sub) : out + L"\\" + sub;
  return true;
}

RegTree readTree(HKEY parent, const std::wstring& path) {
  RegTree t;
  HKEY k = nullptr;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return t;
  t.existed = true;
  DWORD subkeys = 0, keyMax = 0, count = 0, nameMax = 0, dataMax = 0;
  RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &keyMax, nullptr, &count, &nameMax, &dataMax, nullptr,
                   nullptr);
  for (DWORD i = 0; i < count; ++i) {
    std::wstring name(nameMax + 1, L'\0');
    RegTree::Value v;
    v.data.resize(dataMax + 2);
    DWORD nameLen = nameMax + 1, size = dataMax + 2;
    if (RegEnumValueW(k, i, name.data(), &nameLen, nullptr, &v.type, v.data.data(), &size) != ERROR_SUCCESS) continue;
    name.resize(nameLen);
    v.name = name;
    v.data.resize(size);
    t.values.push_back(v);
  }
  for (DWORD i = 0; i < subkeys; ++i) {
    std::wstring name(keyMax + 1, L'\0');
    DWORD len = keyMax + 1;
    if (RegEnumKeyExW(k, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    name.resize(len);
    t.keys.push_back({name, {}});
  }
  for (auto& [name, sub] : t.keys) sub = readTree(k, name);
  RegCloseKey(k);
  return t;
}

void writeTree(HKEY parent, const std::wstring& path, const RegTree& t) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  for (const RegTree::Value& v : t.values)
    RegSetValueExW(k, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
  for (const auto& [name, sub] : t.keys) writeTree(k, name, sub);
  RegCloseKey(k);
}

void putBack(const RegUndo& u) {
  if (u.isValue) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u.path.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    if (u.valueExisted) {
      RegSetValueExW(k, u.name.empty() ? nullptr : u.name.c_str(), 0, u.value.type, u.value.data.data(),
                     static_cast<DWORD>(u.value.data.size()));
    } else {
      RegDeleteValueW(k, u.name.empty() ? nullptr : u.name.c_str());
    }
    RegCloseKey(k);
    return;
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, u.path.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, u.path.c_str());
  if (u.tree.existed) writeTree(HKEY_CURRENT_USER, u.path, u.tree);
}

}  // namespace

bool on() { return model && model->on; }

void start() {
  model = new Model;
  model->on = true;
  // HKEY_CURRENT_USER itself is a handle of its own kind, which NtQueryKey
  // does not name: its name is that of a key under it, less the key's own.
  HKEY user = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &user) == ERROR_SUCCESS) {
    const std::wstring name = ntName(user);
    RegCloseKey(user);
    const std::wstring tail = L"\\Software";
    if (name.size() > tail.size() && _wcsicmp(name.c_str() + name.size() - tail.size(), tail.c_str()) == 0)
      model->userRoot = name.substr(0, name.size() - tail.size());
  }
}

void began() {
  if (on()) InterlockedIncrement(&model->underWay);
}
void ended() {
  if (on()) InterlockedDecrement(&model->underWay);
}

void created(HANDLE h, DWORD disposition, DWORD errorAfter) {
  if (!on() || h == INVALID_HANDLE_VALUE) return;
  KeepError keep;
  // Made now, or emptied: CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS where
  // nothing stood, TRUNCATE_EXISTING and CREATE_ALWAYS over a file.
  const bool fresh = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING ||
                     (disposition == OPEN_ALWAYS && errorAfter != ERROR_ALREADY_EXISTS);
  if (!fresh) return;
  wchar_t path[1024];
  if (!nameOf(h, path, 1024)) return;
  Locked l;
  Unflushed& f = record(path);
  f.ranges.clear();
  f.fresh = true;
}

unsigned long long position(HANDLE h) {
  if (!on()) return 0;
  KeepError keep;
  LARGE_INTEGER zero{}, at{};
  return SetFilePointerEx(h, zero, &at, FILE_CURRENT) ? static_cast<unsigned long long>(at.QuadPart) : 0;
}

void wrote(HANDLE h, unsigned long long offset, DWORD n) {
  if (!on() || !n) return;
  KeepError keep;
  wchar_t path[1024];
  if (GetFileType(h) != FILE_TYPE_DISK || !nameOf(h, path, 1024)) return;
  Locked l;
  Unflushed& f = record(path);
  addRange(f, offset, offset + n);
  f.writer = h;
}

void truncated(HANDLE h) {
  if (!on()) return;
  KeepError keep;
  // The length is the file system's own record, kept; what lies beyond it
  // is gone already. The bytes up to it that were written stay lost.
  (void)h;
}

void flushed(HANDLE h) {
  if (!on()) return;
  KeepError keep;
  wchar_t path[1024];
  if (!nameOf(h, path, 1024)) return;
  Locked l;
  drop(keyOf(path));
}

// After the rename: `from` is gone (its folder resolves), `to` stands.
void renamed(const wchar_t* from, const wchar_t* to) {
  if (!on() || !from || !to) return;
  KeepError keep;
  const std::wstring fromName = canonical(from), toName = canonical(to);
  Locked l;
  const std::wstring fromKey = keyOf(fromName.c_str()), toKey = keyOf(toName.c_str());
  if (fromKey == toKey) return;
  drop(toKey);  // what stood at the destination is replaced
  if (Unflushed* f = find(fromKey)) {
    f->path = toName;
    f->key = toKey;
  }
}

void deleted(const wchar_t* name) {
  if (!on() || !name) return;
  KeepError keep;
  const std::wstring resolved = canonical(name);
  Locked l;
  drop(keyOf(resolved.c_str()));
}

void linked(const wchar_t* name, const wchar_t* existing) {
  if (!on() || !name || !existing) return;
  KeepError keep;
  const std::wstring first = canonical(existing), second = canonical(name);
  Locked l;
  // The second name shows the same data: what the first loses, it loses.
  if (Unflushed* f = find(keyOf(first.c_str()))) {
    Unflushed copy = *f;
    copy.path = second;
    copy.key = keyOf(second.c_str());
    drop(copy.key);
    model->files.push_back(copy);
  }
}

void savedByShell(const wchar_t* path) {
  if (!on() || !path) return;
  KeepError keep;
  WIN32_FILE_ATTRIBUTE_DATA a;
  unsigned long long size = 0;
  if (GetFileAttributesExW(path, GetFileExInfoStandard, &a))
    size = (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  const std::wstring resolved = canonical(path);
  Locked l;
  // The shell writes the whole link afresh and flushes nothing.
  Unflushed& f = record(resolved.c_str());
  f.ranges.clear();
  f.fresh = true;
  addRange(f, 0, size);
}

void beforeSetInfo(HANDLE h, ByHandle& b) {
  b.from[0] = 0;
  if (!on()) return;
  KeepError keep;
  nameOf(h, b.from, 1024);
}

void afterSetInfo(const ByHandle& b, FILE_INFO_BY_HANDLE_CLASS c, const void* info) {
  if (!on() || !b.from[0] || !info) return;
  const int cls = static_cast<int>(c);
  if (cls == FileRenameInfo || cls == 22 /* FileRenameInfoEx */) {
    // FILE_RENAME_INFO: the name starts after Flags/ReplaceIfExists,
    // RootDirectory and FileNameLength.
    const auto* p = static_cast<const BYTE*>(info);
    const DWORD len = *reinterpret_cast<const DWORD*>(p + 16);
    std::wstring to(reinterpret_cast<const wchar_t*>(p + 20), len / sizeof(wchar_t));
    const std::wstring toName = canonical(to.c_str());
    Locked l;
    const std::wstring fromKey = keyOf(b.from), toKey = keyOf(toName.c_str());
    if (fromKey == toKey) return;
    drop(toKey);
    if (Unflushed* f = find(fromKey)) {
      f->path = toName;
      f->key = toKey;
    }
  } else if ((cls == FileDispositionInfo && static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile) ||
             (cls == 21 /* FileDispositionInfoEx */ && (*static_cast<const DWORD*>(info) & 1))) {
    Locked l;
    drop(keyOf(b.from));
  }
}

void beforeReg(RegChange what, HKEY key, const wchar_t* sub) {
  if (!on()) return;
  KeepError keep;
  Locked l;
  RegUndo u;
  if (what == RegChange::value) {
    if (!userPath(key, nullptr, u.path)) return;
    u.isValue = true;
    u.name = sub ? sub : L"";
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u.path.c_str(), 0, KEY_QUERY_VALUE, &k) == ERROR_SUCCESS) {
      DWORD size = 0;
      if (RegQueryValueExW(k, sub, nullptr, &u.value.type, nullptr, &size) == ERROR_SUCCESS) {
        u.value.data.resize(size);
        u.valueExisted =
            RegQueryValueExW(k, sub, nullptr, &u.value.type, u.value.data.data(), &size) == ERROR_SUCCESS;
        u.value.data.resize(size);
      }
      RegCloseKey(k);
    }
  } else {
    if (!userPath(key, sub, u.path)) return;
    if (what == RegChange::createKey) {
      // Only what the call makes: from the first missing key down.
      std::wstring at = u.path, missing;
      while (!at.empty()) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, at.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
          RegCloseKey(k);
          break;
        }
        missing = at;
        const size_t cut = at.find_last_of(L'\\');
        if (cut == std::wstring::npos) at.clear(); else at.resize(cut);
      }
      if (missing.empty()) return;  // the key stands: the call makes nothing
      u.path = missing;
      u.tree.existed = false;
    } else {
      u.tree = readTree(HKEY_CURRENT_USER, u.path);
    }
  }
  model->reg.push_back(u);
}

void regFlushed(HKEY key) {
  if (!on()) return;
  KeepError keep;
  std::wstring path;
  Locked l;
  // The whole hive reaches the disk; the setup writes only the user's.
  if (userPath(key, nullptr, path)) model->reg.clear();
}

void cut(bool empty, void (*report)(const char* what, const wchar_t* path)) {
  // The calls under way on other threads end first (a second at most),
  // so that what they did is known.
  for (int i = 0; i < 200 && model->underWay > 0; ++i) Sleep(5);
  Locked l;
  static const BYTE zeros[65536] = {};
  for (const Unflushed& f : model->files) {
    HANDLE h = CreateFileW(f.path.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool own = true;
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD why = GetLastError();
      // Still open for writing in the setup, without sharing: through the
      // setup's own handle, while it still names this file.
      wchar_t now[1024];
      if (f.writer && nameOf(f.writer, now, 1024) && keyOf(now) == f.key) {
        h = f.writer;
        own = false;
      } else {
        report(why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? "gone" : "untouched", f.path.c_str());
        continue;
      }
    }
    if (empty && f.fresh) {
      LARGE_INTEGER zero{};
      SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
      SetEndOfFile(h);
      report("emptied", f.path.c_str());
    } else {
      LARGE_INTEGER size{};
      GetFileSizeEx(h, &size);
      const unsigned long long end = static_cast<unsigned long long>(size.QuadPart);
      for (const auto& [from, to0] : f.ranges) {
        const unsigned long long to = to0 < end ? to0 : end;
        for (unsigned long long at = from; at < to;) {
          const DWORD n = static_cast<DWORD>(to - at < sizeof zeros ? to - at : sizeof zeros);
          OVERLAPPED o{};
          o.Offset = static_cast<DWORD>(at);
          o.OffsetHigh = static_cast<DWORD>(at >> 32);
          DWORD put = 0;
          if (!WriteFile(h, zeros, n, &put, &o) || put == 0) break;
          at += put;
        }
      }
      report(f.ranges.empty() ? "unchanged" : "zeroed", f.path.c_str());
    }
    FlushFileBuffers(h);
    if (own) CloseHandle(h);
  }
  for (size_t i = model->reg.size(); i-- > 0;) putBack(model->reg[i]);
  if (!model->reg.empty()) report("registry undone", L"HKEY_CURRENT_USER");
}

}  // namespace rolva_faults::power
