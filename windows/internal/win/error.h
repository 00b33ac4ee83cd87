// Errors are values: an empty Error means success.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace win {

class Error {
 public:
  Error() = default;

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
  // The Windows code (DWORD or HRESULT bits) of the first error in the chain
  // that has one, or 0.
  uint32_t code() const;
  // True when this error, or one of its causes, is target itself.
  bool is(const Error& target) const;
  Error cause() const;

 private:
  struct Impl {
    std::string text;
    uint32_t code = 0;
    std::shared_ptr<const Impl> cause;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The system's message text for a Windows code, U.S. English first, then the
// default language, trailing line breaks removed; empty when there is none.
std::string systemMessage(uint32_t code);

// The generic error for a failure reported with code 0.
const Error& errInvalidArgument();

}  // namespace win
