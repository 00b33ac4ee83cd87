// Linked into the setup executables only (tests keep the library's own).
// The C++ library reports a failed length or index check and a failed
// allocation through these functions. Its own versions build each kind of
// exception with its message, which brings in a second, copy-on-write string
// implementation and the rest of the exception classes (about 30 KB). No code
// here recovers from a logic error, and the few places that recover from a
// failed allocation catch std::bad_alloc (or std::exception): every one of
// them therefore throws std::bad_alloc.
#include <new>

namespace std {

[[noreturn]] void __throw_bad_alloc() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_array_new_length() { throw bad_alloc(); }
[[noreturn]] void __throw_length_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_logic_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_out_of_range(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { throw bad_alloc(); }
[[noreturn]] void __throw_invalid_argument(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_bad_function_call() { throw bad_alloc(); }

}  // namespace std
