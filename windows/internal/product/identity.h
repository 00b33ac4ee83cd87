// The Start-menu identity (AppUserModelID) of the administration console:
// the setup writes it into the console's link, and the application's console
// face takes it on for its process, so that the Start menu lists both links
// and the taskbar groups the console's windows with its own link. Without it
// both links would resolve to the one identity Windows derives from
// Rolva.exe, and the Start menu shows only one of them.
#pragma once

namespace product {

// CompanyName.ProductName.SubProduct, at most 128 characters, no spaces; no
// version, so that pinned tiles and jump lists survive updates.
inline constexpr char adminAppUserModelID[] = "Rolva.Rolva.Admin";

}  // namespace product
