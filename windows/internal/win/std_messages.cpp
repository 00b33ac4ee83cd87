#include "win/std_messages.h"

// The one message of the C++ library's failed checks (see the header).
extern const char rolvaStdMessage[] = "";
