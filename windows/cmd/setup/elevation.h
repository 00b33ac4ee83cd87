// Elevation of the running setup, and whose profile it would change.
#pragma once
#include <string>

namespace setup {

// Whether this process runs elevated (TokenElevation of its own token; a
// failing query counts as not elevated).
bool isElevated();

// True when the process runs elevated and its user is not the user of the
// desktop shell, or that user cannot be told: "Run as administrator" with an
// administrator's credentials (or Windows 11's administrator protection)
// runs the setup in another account, whose profile the user never sees.
bool elevatedAsAnotherUser();

// The same decision with its reason, as one English log line naming the
// accounts (DOMAIN\name, or the SID's text when it has no name): the setup
// runs as the system account (as a deployment tool may start it); no
// desktop shell was found; the desktop shell runs as the system account; or
// the setup runs as another account than the shell. Empty when the run may
// go on.
// Which of them it was, for the user's message.
enum class Refusal { none, systemAccount, noDesktopShell, anotherAccount };
std::string elevationRefusal(Refusal* kind = nullptr);

}  // namespace setup
