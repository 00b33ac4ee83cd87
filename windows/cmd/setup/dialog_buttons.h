// The buttons every dialog shares, in Russian whatever the language of
// Windows: the dialog's own common buttons would take Windows' language.
// Each has the id IDCANCEL, so that Esc, Alt+F4 and the close box end the
// dialog with the same answer as the button.
#pragma once
#include "win/dialog.h"

namespace setup {

inline win::TaskButton cancelButton() { return {2 /* IDCANCEL */, "Отмена"}; }
inline win::TaskButton closeButton() { return {2 /* IDCANCEL */, "Закрыть"}; }

// The captions of a message box's buttons, by their ids.
inline constexpr win::ButtonCaption messageBoxCaptions[] = {
    {1 /* IDOK */, "ОК"}, {2 /* IDCANCEL */, "Отмена"}, {6 /* IDYES */, "Да"}, {7 /* IDNO */, "Нет"}};

}  // namespace setup
