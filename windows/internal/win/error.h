// Errors are values: an empty Error means success.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace win {

class Error;

// Where another error's text lies inside an error's text: the user's form
// of the outer text puts that error's user text in its place.
struct ErrorPart;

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
  // Errorf and "%w"), the cause stays attached for identity tests. Where the
  // cause's text stands in text, the user's form shows the cause's own.
  static Error Wrap(std::string text, const Error& cause);
  // An error whose text holds the texts of other errors at known places
  // (Errorf records them); cause may be empty.
  static Error Composed(std::string text, const Error& cause, const ErrorPart* parts, size_t count);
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
  // The full text as a dialog shows it to the user: every Windows error in
  // it, in the chain of causes or written into the text by Errorf, in
  // Russian words (userMessage); the rest as text() has it. The log keeps
  // text().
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
  enum class Kind : uint8_t { plain, windows, invalidArgument };
  static Error make(std::string text, uint32_t code, const Error& cause, Kind kind = Kind::plain);
  // Made before main runs, as errCancelled is: no lock for a first use.
  static const Error invalidArgument;
  friend const Error& errInvalidArgument();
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

// The setup's own Russian words for the codes a user of it can meet (a
// Windows error code, its HRESULT form 0x8007xxxx, the storage and COM
// HRESULTs of the shell-link calls), whatever language packs Windows has;
// empty for any other code.
std::string russianWords(uint32_t code);

// What the user reads for a code: the setup's own words; for other codes
// the system's message in Russian, else in the user's language; for a code
// that Windows has no text for, Russian words with the number.
std::string userMessage(uint32_t code);

struct ErrorPart {
  size_t at;    // where the part's text starts in the outer text
  size_t size;  // its length there
  Error err;
};

// The generic error for a failure reported with code 0.
const Error& errInvalidArgument();

}  // namespace win
