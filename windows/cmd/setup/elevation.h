// Elevation of the running setup, and whose profile it would change.
#pragma once

namespace setup {

// Whether this process runs elevated (TokenElevation of its own token; a
// failing query counts as not elevated).
bool isElevated();

// True when the process runs elevated and its user is not the user of the
// desktop shell, or that user cannot be told: "Run as administrator" with an
// administrator's credentials (or Windows 11's administrator protection)
// runs the setup in another account, whose profile the user never sees.
bool elevatedAsAnotherUser();

}  // namespace setup
