#include "win/error.h"

#include <windows.h>

#include <atomic>
#include <initializer_list>

#include "win/format.h"
#include "win/utf16.h"

namespace win {

struct Error::Impl {
  std::string text;
  uint32_t code;
  Error cause;
  bool system;  // text is the system's message for code
  mutable std::atomic<long> refs{1};
};

Error Error::make(std::string text, uint32_t code, const Error& cause, bool system) {
  Error e;
  e.impl_ = new Impl{std::move(text), code, cause, system};
  return e;
}

void Error::retain(const Impl* impl) noexcept { impl->refs.fetch_add(1, std::memory_order_relaxed); }

void Error::release(const Impl* impl) noexcept {
  if (impl->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete impl;
}

Error Error::New(std::string text) { return make(std::move(text), 0, Error()); }

Error Error::Wrap(std::string text, const Error& cause) { return make(std::move(text), 0, cause); }

namespace {
// Made before main runs, as errCancelled is: no lock for a first use.
const Error invalidArgument = Error::New("invalid argument");
}  // namespace

const Error& errInvalidArgument() { return invalidArgument; }

namespace {

std::string messageIn(uint32_t code, std::initializer_list<DWORD> languages) {
  for (DWORD lang : languages) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0 || buf == nullptr) continue;
    std::wstring w(buf, n);
    LocalFree(buf);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
    return fromUtf16(w);
  }
  return {};
}

}  // namespace

std::string systemMessage(uint32_t code) { return messageIn(code, {DWORD(0x409), DWORD(0)}); }

std::string userSystemMessage(uint32_t code) {
  return messageIn(code, {DWORD(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT)), DWORD(0)});
}

Error Error::Win(uint32_t code) {
  if (code == 0) return errInvalidArgument();
  std::string text = systemMessage(code);
  const bool system = !text.empty();
  if (!system) text = format("winapi error #%d", code);
  return make(std::move(text), code, Error(), system);
}

Error Error::HResult(int32_t hr) { return Win(static_cast<uint32_t>(hr)); }

Error Error::Last() { return Win(GetLastError()); }

std::string Error::text() const { return impl_ ? impl_->text : std::string(); }

uint32_t Error::code() const {
  for (const Impl* p = impl_; p; p = p->cause.impl_)
    if (p->code) return p->code;
  return 0;
}

bool Error::is(const Error& target) const {
  if (!target.impl_) return !impl_;
  for (const Impl* p = impl_; p; p = p->cause.impl_)
    if (p == target.impl_) return true;
  return false;
}

std::string Error::userText() const {
  std::string out = text();
  for (const Impl* p = impl_; p; p = p->cause.impl_) {
    if (!p->system) continue;
    const std::string theirs = userSystemMessage(p->code);
    if (theirs.empty() || theirs == p->text) continue;
    const size_t at = out.rfind(p->text);
    if (at != std::string::npos) out.replace(at, p->text.size(), theirs);
  }
  return out;
}

Error Error::cause() const { return impl_ ? impl_->cause : Error(); }

}  // namespace win
