// Registry keys held to the rules of files: the key at a name is opened and
// removed as itself, never through a registry link standing there.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/error.h"

struct HKEY__;  // what an HKEY points at

namespace win {

// One open registry key; move-only, closed when it goes.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY__* h) : h_(h) {}
  Key(Key&& o) noexcept : h_(o.Release()) {}
  Key& operator=(Key&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { Reset(); }

  HKEY__* Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HKEY__* Release() { return std::exchange(h_, nullptr); }
  void Reset(HKEY__* h = nullptr);

 private:
  HKEY__* h_ = nullptr;
};

// The key at path under root, opened itself (REG_OPTION_OPEN_LINK): a
// registry link there is opened as the link, never as the key it leads to.
// Links among the path's parents are followed, as Windows follows them for
// every program. ERROR_FILE_NOT_FOUND when nothing stands at path.
[[nodiscard]] Error OpenKeyEntry(HKEY__* root, std::string_view path, unsigned long access, Key& out);
// The same, and a new non-volatile key made when nothing stands at path.
[[nodiscard]] Error CreateKeyEntry(HKEY__* root, std::string_view path, unsigned long access, Key& out);

// Whether key, opened by OpenKeyEntry or CreateKeyEntry at path under root
// with KEY_QUERY_VALUE, is a registry link: it names where it leads in its
// value SymbolicLinkValue, of type REG_LINK; a link that names nowhere yet
// is one that only opening it itself reaches. The link's target (its
// SymbolicLinkValue, UTF-16 without a terminating NUL) into *target.
bool IsKeyLink(HKEY__* root, std::string_view path, const Key& key, std::wstring* target = nullptr);

// Removes the key that key is open on (with DELETE), itself: a registry
// link goes as the link (NtDeleteKey; RegDeleteKey would open the name
// again and follow it). A key with subkeys is refused.
[[nodiscard]] Error RemoveOpenedKey(Key& key);
// Removes the key at path under root with everything under it, each key
// opened itself: a link at path or anywhere under it goes as a link, and
// what it leads to stays. ERROR_FILE_NOT_FOUND when nothing stands at path.
[[nodiscard]] Error RemoveKeyTree(HKEY__* root, std::string_view path);

// Makes a registry link at path under root that leads to target (a full
// registry name, "\REGISTRY\USER\..."), as a non-volatile key; refused when
// anything stands at path already.
[[nodiscard]] Error CreateKeyLink(HKEY__* root, std::string_view path, const std::wstring& target);

}  // namespace win
