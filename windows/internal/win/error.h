// Errors are values: an empty Error means success.
#pragma once
#include <cstdint>
#include <string>

namespace win {

class Error {
 public:
  Error() = default;
  Error(const Error& other) noexcept : impl_(other.impl_) {
    if (impl_) retain(impl_);
  }
  Error(Error&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
  Error& operator=(const Error& other) noexcept {
    if (other.impl_) retain(other.impl_);
    if (impl_) release(impl_);
    impl_ = other.impl_;
    return *this;
  }
  Error& operator=(Error&& other) noexcept {
    if (this != &other) {
      if (impl_) release(impl_);
      impl_ = other.impl_;
      other.impl_ = nullptr;
    }
    return *this;
  }
  ~Error() {
    if (impl_) release(impl_);
  }

  // A plain error with the given text.
  static Error New(std::string text);
  // An error that wraps a cause: text is the whole message (usually made with
  // Errorf and "%w"), the cause stays attached for identity tests.
  static Error Wrap(std::string text, const Error& cause);
  // A failing Windows call: the system's message for the code, or
  // "winapi error #N"; code 0 gives the generic "invalid argument" error.
  static Error Win(uint32_t code);
  // A failing HRESULT (its text is the system's message for the code).
  static Error HResult(int32_t hr);
  // The error for GetLastError() right now.
  static Error Last();

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // Full text, including the causes that it wraps.
  std::string text() const;
  // The full text as a dialog shows it to the user: the system's messages in
  // it are given in the user's language (Russian first, then the user's
  // default language); the rest as text() has it. The log keeps text().
  std::string userText() const;
  // The Windows code (DWORD or HRESULT bits) of the first error in the chain
  // that has one, or 0.
  uint32_t code() const;
  // True when this error, or one of its causes, is target itself.
  bool is(const Error& target) const;
  Error cause() const;

 private:
  // The text, code and cause of an error, shared by its copies (which keep
  // its identity) and counted; errors pass between threads.
  struct Impl;
  static Error make(std::string text, uint32_t code, const Error& cause, bool system = false);
  static void retain(const Impl* impl) noexcept;
  static void release(const Impl* impl) noexcept;
  const Impl* impl_ = nullptr;
};

// The system's message text for a Windows code, U.S. English first, then the
// default language, trailing line breaks removed; empty when there is none.
std::string systemMessage(uint32_t code);
// The same for the user to read: Russian (LANG_RUSSIAN) first, then the
// user's default language; empty when there is none.
std::string userSystemMessage(uint32_t code);

// The generic error for a failure reported with code 0.
const Error& errInvalidArgument();

}  // namespace win
