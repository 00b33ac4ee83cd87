// The known-folder ids the setup asks for, defined here instead of being
// taken from the uuid library, whose single object carries every GUID of the
// SDK (40 KB). Each id is its own selectable constant: the linker keeps only
// those in use.
#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
