// The buttons every dialog shares, in Russian whatever the language of
// Windows: the dialog's own common buttons would take Windows' language.
// Each has the id IDCANCEL, so that Esc, Alt+F4 and the close box end the
// dialog with the same answer as the button.
#pragma once
#include "win/dialog.h"

namespace setup {

// The captions lie in named arrays, kept once in the image (a literal is
// kept once in every file that uses it).
namespace captions {
inline constexpr char ok[] = "ОК";
inline constexpr char cancel[] = "Отмена";
inline constexpr char close[] = "Закрыть";
inline constexpr char yes[] = "Да";
inline constexpr char no[] = "Нет";
}  // namespace captions

inline win::TaskButton cancelButton() { return {2 /* IDCANCEL */, captions::cancel}; }
inline win::TaskButton closeButton() { return {2 /* IDCANCEL */, captions::close}; }

// The captions of a message box's buttons, by their ids.
inline constexpr win::ButtonCaption messageBoxCaptions[] = {{1 /* IDOK */, captions::ok},
                                                            {2 /* IDCANCEL */, captions::cancel},
                                                            {6 /* IDYES */, captions::yes},
                                                            {7 /* IDNO */, captions::no}};

}  // namespace setup
