#include <windows.h>

#include "registration.h"


#include "constants.h"
#include "log.h"
#include "path.h"
#include "win/format.h"
#include "win/registry.h"
#include "win/utf16.h"

namespace setup {

namespace {

using win::Key;

HKEY const root = HKEY_CURRENT_USER;

// Our key at path, opened itself for everything, a new one made when
// nothing stands there. A registry link at its name is not ours to write
// through: it is removed as a link first.
win::Error ownKey(std::string_view path, Key& key) {
  for (int tries = 0; tries < 3; ++tries) {
    if (win::Error err = win::CreateKeyEntry(root, path, KEY_ALL_ACCESS, key)) return err;
    std::wstring target;
    if (!win::IsKeyLink(root, path, key, &target)) return {};
    if (win::Error err = win::RemoveOpenedKey(key)) return err;
    logf("registry link removed: HKEY_CURRENT_USER\\%s (it led to %s)", std::string(path), win::fromUtf16(target));
  }
  // Made again each time it went: something else keeps making it.
  return win::Errorf("на месте раздела реестра HKEY_CURRENT_USER\\%s снова и снова появляется ссылка на другой раздел",
                     std::string(path));
}

// Our key at path for reading; false when nothing but a registry link (or
// nothing at all) stands there.
bool openToRead(std::string_view path, Key& key) {
  if (win::OpenKeyEntry(root, path, KEY_QUERY_VALUE, key)) return false;
  return !win::IsKeyLink(root, path, key);
}

// Removes our key at path with everything under it; nothing there is done.
win::Error removeKey(std::string_view path) {
  win::Error err = win::RemoveKeyTree(root, path);
  return err.code() == ERROR_FILE_NOT_FOUND ? win::Error() : err;
}

LSTATUS setString(HKEY key, const std::string& name, const std::string& value) {
  win::Utf16 w(value);
  return RegSetValueExW(key, name.empty() ? nullptr : win::Utf16(name).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(w.c_str()), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

LSTATUS setDword(HKEY key, const std::string& name, uint32_t value) {
  return RegSetValueExW(key, win::Utf16(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::string localDate() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return win::zeroPadded(t.wYear, 4) + win::zeroPadded(t.wMonth, 2) + win::zeroPadded(t.wDay, 2);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The text with its "%NAME%" references replaced, as Windows reads a
// REG_EXPAND_SZ value; empty when that fails.
std::string expanded(const std::wstring& text) {
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  for (int tries = 0; n != 0 && tries < 4; ++tries) {
    std::wstring out(n, L'\0');
    const DWORD m = ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
    if (m == 0) break;
    if (m <= n) {
      out.resize(m - 1);  // the count includes the terminating NUL
      return win::fromUtf16(out);
    }
    n = m;  // the environment changed meanwhile
  }
  return {};
}

// A text value of the uninstall entry; empty when it cannot be read or is
// not text.
std::string readValue(const char* name) {
  Key key;
  if (!openToRead(uninstallKey, key)) return {};
  win::Utf16 wname(name);
  std::vector<BYTE> data;
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(key.Get(), wname, nullptr, &type, nullptr, &size);
  for (int tries = 0; rc == ERROR_SUCCESS && tries < 4; ++tries) {
    data.resize(size + sizeof(wchar_t));  // room for a terminator the data may lack
    DWORD got = size;
    rc = RegQueryValueExW(key.Get(), wname, nullptr, &type, data.data(), &got);
    if (rc == ERROR_MORE_DATA) {  // the value grew meanwhile
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), got / sizeof(wchar_t));
    text = text.substr(0, text.find(L'\0'));
    if (type == REG_EXPAND_SZ) return expanded(std::wstring(text));
    return win::fromUtf16(text);
  }
  return {};
}

// The values of the key at path; `existed` false when it is not there.
RegistrationBackup::KeyValues saveKey(std::string_view path) {
  RegistrationBackup::KeyValues out;
  Key key;
  if (win::OpenKeyEntry(root, path, KEY_QUERY_VALUE, key)) return out;
  if (win::IsKeyLink(root, path, key, &out.linkTarget)) {
    out.link = true;
    return out;
  }
  out.existed = true;
  DWORD count = 0, nameMax = 0, dataMax = 0;
  if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &nameMax, &dataMax,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return out;
  for (DWORD i = 0; i < count; ++i) {
    std::wstring name(nameMax + 1, L'\0');
    RegistrationBackup::Value v;
    v.data.resize(dataMax);
    DWORD nameLen = nameMax + 1, type = 0, size = dataMax;
    if (RegEnumValueW(key.Get(), i, name.data(), &nameLen, nullptr, &type, v.data.data(), &size) != ERROR_SUCCESS)
      continue;
    name.resize(nameLen);
    v.name = name;
    v.type = type;
    v.data.resize(size);
    out.values.push_back(std::move(v));
  }
  return out;
}

// Puts the key at path back as `before` holds it.
win::Error restoreKey(std::string_view path, const RegistrationBackup::KeyValues& before) {
  if (!before.existed) {
    if (before.link) {
      // The link as it stood: left alone when it still stands so.
      Key now;
      std::wstring target;
      if (!win::OpenKeyEntry(root, path, KEY_QUERY_VALUE, now) && win::IsKeyLink(root, path, now, &target) &&
          target == before.linkTarget)
        return {};
    }
    if (win::Error err = removeKey(path)) return err;
    return before.link ? win::CreateKeyLink(root, path, before.linkTarget) : win::Error();
  }
  Key key;
  if (win::Error err = ownKey(path, key)) return err;
  // Values the run added go; those that stood are written back.
  const RegistrationBackup::KeyValues now = saveKey(path);
  for (const RegistrationBackup::Value& v : now.values) {
    bool kept = false;
    for (const RegistrationBackup::Value& old : before.values) kept = kept || _wcsicmp(old.name.c_str(), v.name.c_str()) == 0;
    if (!kept) {
      if (LSTATUS rc = RegDeleteValueW(key.Get(), v.name.c_str())) return win::Error::Win(static_cast<uint32_t>(rc));
    }
  }
  for (const RegistrationBackup::Value& v : before.values) {
    if (LSTATUS rc = RegSetValueExW(key.Get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())))
      return win::Error::Win(static_cast<uint32_t>(rc));
  }
  return {};
}

}  // namespace

RegistrationBackup saveRegistration() {
  RegistrationBackup b;
  b.entry = saveKey(uninstallKey);
  b.appPaths = saveKey(appPathsKey);
  return b;
}

void restoreRegistration(const RegistrationBackup& before) {
  if (win::Error err = restoreKey(uninstallKey, before.entry)) logf("uninstall entry not restored: %v", err);
  if (win::Error err = restoreKey(appPathsKey, before.appPaths)) logf("App Paths entry not restored: %v", err);
}

win::Error registerProduct(const std::string& dir, const std::string& program, int64_t payloadSize,
                           const RegistrationBackup& before) {
  Key key;
  if (win::Error err = ownKey(uninstallKey, key)) return err;

  const std::string uninstaller = uninstallerPath(dir);
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", std::string(productName)},
      {"Publisher", std::string(productName)},
      {"DisplayVersion", std::string(version)},
      {"DisplayIcon", quoted(program) + ",0"},
      {"InstallLocation", dir},
      {"UninstallString", quoted(uninstaller) + " /uninstall"},
      {"QuietUninstallString", quoted(uninstaller) + " /uninstall /S"},
      {"InstallDate", localDate()},
  };
  for (const auto& [name, value] : texts)
    if (LSTATUS rc = setString(key.Get(), name, value)) return win::Error::Win(static_cast<uint32_t>(rc));

  const std::pair<const char*, uint32_t> numbers[] = {
      {"NoModify", 1},
      {"NoRepair", 1},
      {"EstimatedSize", estimatedSize(payloadSize)},
  };
  for (const auto& [name, value] : numbers)
    if (LSTATUS rc = setDword(key.Get(), name, value)) return win::Error::Win(static_cast<uint32_t>(rc));

  // The App Paths entry is a convenience: without it the install still
  // stands. It is whole or as it was, and a miss is logged.
  win::Error err;
  {
    Key appPaths;
    err = ownKey(appPathsKey, appPaths);
    LSTATUS rc = ERROR_SUCCESS;
    if (!err) rc = setString(appPaths.Get(), "", program);
    if (rc == ERROR_SUCCESS) rc = setString(appPaths.Get(), "Path", dir);
    if (rc != ERROR_SUCCESS) err = win::Error::Win(static_cast<uint32_t>(rc));
  }
  if (err) {
    logf("App Paths entry not written: %v", err);
    if (win::Error err = restoreKey(appPathsKey, before.appPaths)) logf("App Paths entry not restored: %v", err);
  }
  return {};
}

std::string installedDir() { return readValue("InstallLocation"); }

bool isRegistered() {
  Key key;
  return openToRead(uninstallKey, key);
}

win::Error unregisterProduct(const RegistrationBackup& before) {
  // Each key goes whole, with whatever subkeys it holds, each key removed as
  // itself. App Paths is a convenience: one that stays names a program that
  // is gone, which the shell shrugs off, and fails no uninstall. Should the
  // uninstall entry stay, App Paths comes back, so that the installation
  // stays as it was.
  if (win::Error err = removeKey(appPathsKey)) logf("App Paths entry not removed: %v", err);
  if (win::Error err = removeKey(uninstallKey)) {
    if (win::Error back = restoreKey(appPathsKey, before.appPaths)) logf("App Paths entry not restored: %v", back);
    return win::Errorf("не удалось удалить раздел реестра HKEY_CURRENT_USER\\%s: %w", std::string(uninstallKey), err);
  }
  return {};
}
std::string installedVersion() { return readValue("DisplayVersion"); }

win::Error flushRegistration() {
#ifndef ROLVA_NO_BARRIERS  // the bench's build without barriers
  if (LSTATUS rc = RegFlushKey(HKEY_CURRENT_USER)) return win::Error::Win(static_cast<uint32_t>(rc));
#endif
  return {};
}

}  // namespace setup
