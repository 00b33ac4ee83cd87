// Linked into the setup executables only (tests keep the library's own).
// The C++ library reports a failed length or index check and a failed
// allocation through these functions, and its operator new throws. Its own
// versions build each kind of exception with its message, which brings in a
// second, copy-on-write string implementation, the exception classes and the
// unwinder. The setup is built without exceptions and recovers from none:
// code that can run out of memory asks for it without throwing (unpack.cpp),
// and anything that reaches these ends the process at once through Windows'
// fail-fast, as an exception escaping would (main.cpp's terminate handler).
#include <cstdlib>
#include <new>

#include "fatal.h"

// The index checks' reports are made by __throw_out_of_range in the product's
// files (win/std_messages.h); this one serves any other caller.
#undef __throw_out_of_range_fmt

namespace std {

[[noreturn]] void __throw_bad_alloc() { setup::fatal(); }
[[noreturn]] void __throw_bad_array_new_length() { setup::fatal(); }
[[noreturn]] void __throw_length_error(const char*) { setup::fatal(); }
[[noreturn]] void __throw_logic_error(const char*) { setup::fatal(); }
[[noreturn]] void __throw_out_of_range(const char*) { setup::fatal(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { setup::fatal(); }
[[noreturn]] void __throw_invalid_argument(const char*) { setup::fatal(); }
[[noreturn]] void __throw_bad_function_call() { setup::fatal(); }

}  // namespace std

// The global allocation functions on the C heap: the throwing forms end the
// process where the library's would throw std::bad_alloc; the nothrow forms
// return nullptr.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  setup::fatal();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
