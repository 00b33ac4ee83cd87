/*
 * Builds reference-counted error records and turns them into two texts, one for the log and one
 * for the user. The factories here end in make, which allocates the shared record; a cause is kept
 * inside it, so code and is walk that chain from the outermost error inward. userText instead goes
 * by the record's kind and its recorded parts, replacing the text of embedded errors with their
 * user text.
 */
#include "win/error.h"

#include <windows.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "win/error_impl.h"
#include "win/format.h"
#include "win/utf16.h"

namespace win {

Error Error::make(std::string text, uint32_t code, const Error& cause, Kind kind) {
  Error e;
  e.impl_ = new Impl{std::move(text), code, cause, kind, {}};
  return e;
}

// Relaxed order is enough: the caller already holds a reference, so the record cannot vanish
// meanwhile.
void Error::retain(const Impl* impl) noexcept { impl->refs.fetch_add(1, std::memory_order_relaxed); }

void Error::release(const Impl* impl) noexcept {
  if (impl->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete impl;
}

Error Error::New(std::string text) { return make(std::move(text), 0, Error()); }

Error Error::Composed(std::string text, const Error& cause, const ErrorPart* parts, size_t count) {
  Error e = make(std::move(text), 0, cause);
  // Writing through the const pointer works only here, while e is the record's one owner; once
  // copied, it may be read from other threads.
  auto& kept = const_cast<Impl*>(e.impl_)->parts;
  for (size_t i = 0; i < count; ++i) {
    // A part that runs past the end of the text is dropped, because userText cuts the text by
    // these positions.
    if (!parts[i].err || parts[i].at + parts[i].size > e.impl_->text.size()) continue;
    kept.push_back(parts[i]);
    // In order of where they start; a few at most (one per argument), so
    // each goes in place as it comes (the library's sort is 1 KB of code).
    for (size_t j = kept.size() - 1; j > 0 && kept[j].at < kept[j - 1].at; --j) std::swap(kept[j], kept[j - 1]);
  }
  return e;
}

const Error Error::invalidArgument = Error::make("invalid argument", 0, Error(), Error::Kind::invalidArgument);

const Error& errInvalidArgument() { return Error::invalidArgument; }

namespace {

std::string messageIn(uint32_t code, std::initializer_list<DWORD> languages) {
  for (DWORD lang : languages) {
    wchar_t* buf = nullptr;
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves %1 and the like in place, since no arguments are passed
    // for them.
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

std::string userMessage(uint32_t code) {
  if (std::string own = russianWords(code); !own.empty()) return own;
  if (std::string theirs = userSystemMessage(code); !theirs.empty()) return theirs;
  // Small numbers read as Windows error codes, large ones as HRESULTs.
  if (code <= 0xFFFF) return format("Windows сообщила об ошибке с кодом %d", code);
  std::string hex = "0x";
  for (int i = 7; i >= 0; --i) hex.push_back("0123456789ABCDEF"[(code >> (4 * i)) & 15]);
  return format("Windows сообщила об ошибке с кодом %s", hex);
}

Error Error::Win(uint32_t code) {
  if (code == 0) return errInvalidArgument();
  std::string text = systemMessage(code);
  if (text.empty()) text = format("winapi error #%d", code);
  return make(std::move(text), code, Error(), Kind::windows);
}

// The cast keeps the bits: -2147467259 becomes 0x80004005.
Error Error::HResult(int32_t hr) { return Win(static_cast<uint32_t>(hr)); }

Error Error::Last() { return Win(GetLastError()); }

std::string Error::text() const { return impl_ ? impl_->text : std::string(); }

uint32_t Error::code() const {
  for (const Impl* p = impl_; p; p = p->cause.impl_)
    if (p->code) return p->code;
  return 0;
}

// Compares records by address, not text: two errors made separately from the same nonzero code do
// not match, while a copy does. An empty target matches only an empty error.
bool Error::is(const Error& target) const {
  if (!target.impl_) return !impl_;
  for (const Impl* p = impl_; p; p = p->cause.impl_)
    if (p == target.impl_) return true;
  return false;
}

std::string Error::userText() const {
  if (!impl_) return {};
  switch (impl_->kind) {
    case Kind::windows: return userMessage(impl_->code);
    case Kind::invalidArgument: return "Windows сообщила о сбое, не назвав его причину";
    case Kind::plain: break;
  }
  const std::string& text = impl_->text;
  std::string out;
  size_t from = 0;
  // With "open x: Access is denied." and a part at 8 of size 17 for code 5, this copies "open x:
  // ", adds "отказано в доступе" and sets from to 25, the end of the text.
  for (const ErrorPart& part : impl_->parts) {
    if (part.at < from) continue;  // overlapping: the first one counts
    out.append(text, from, part.at - from);
    out += part.err.userText();
    from = part.at + part.size;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace win
