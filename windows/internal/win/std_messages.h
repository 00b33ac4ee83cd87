// Read before every other header of the product's C++ files (CMakeLists.txt).
// The C++ library passes a message to each of its failed-check functions
// ("basic_string::_M_create", "vector::_M_realloc_insert"...). The setup's
// own versions of those functions (std_throw.cpp) end the process without
// reading it, and each file kept its own copy of every message it might
// pass (3 KB in all): every message is one empty text instead.
#pragma once
#include <bits/c++config.h>
#include <bits/functexcept.h>

extern const char rolvaStdMessage[];

#undef __N
#define __N(msgid) rolvaStdMessage
// The index checks pass the name of the function and the numbers too.
#define __throw_out_of_range_fmt(...) __throw_out_of_range(rolvaStdMessage)
