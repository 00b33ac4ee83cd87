// Operations on the file system. Paths are UTF-8 text (path.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win/callback.h"
#include "win/error.h"

namespace setup {

std::string getEnv(const std::string& name);  // empty when unset
// The temporary folder, without a trailing backslash unless a drive root;
// empty unless it is a fully qualified path of an existing folder (a
// relative TMP, TEMP or profile folder, a folder that is missing, a file).
std::string tempDir();

// File operations; a missing path is reported with its Windows code
// (2, 3 or 53), which isNotExist recognises; moveFile, moveFileNoReplace
// and removePath report it only while the entry is in fact not there. Every name is used literally
// (sysPath), and what an entry is comes from the entry itself (the listing,
// or a handle opened on the entry and not on what a link points at): a link
// is removed, never entered, and never written through.
bool isNotExist(const win::Error& err);
[[nodiscard]] win::Error statPath(const std::string& path);
[[nodiscard]] win::Error readFile(const std::string& path, std::vector<unsigned char>& out);
// Creates path fresh (a leftover of that name removed first, then
// CREATE_NEW, so never through an existing link) and lets fill write the
// content through the open handle (`file` is the HANDLE, opened with
// GENERIC_WRITE); on any failure the partial file is removed. A leftover that
// cannot be removed is an error that names it.
[[nodiscard]] win::Error writeFreshFile(const std::string& path, win::Callback<win::Error(void* file)> fill);
// Writes all of data through a HANDLE opened for writing.
[[nodiscard]] win::Error writeAll(void* file, const unsigned char* data, size_t size);
// Reads size bytes at offset of a HANDLE opened for reading, each read at an
// offset of its own, so that threads can share the handle; bytes that run
// out are ERROR_HANDLE_EOF.
[[nodiscard]] win::Error readAt(void* file, uint64_t offset, unsigned char* data, size_t size);
// Moves the entry from itself (a link is moved as the link); moveFile
// replaces `to`, moveFileNoReplace fails when something is there.
[[nodiscard]] win::Error moveFile(const std::string& from, const std::string& to);
[[nodiscard]] win::Error moveFileNoReplace(const std::string& from, const std::string& to);
// A file, a link (itself), or an empty folder, read-only or not; the name
// goes at once where the file system deletes with POSIX semantics, also
// while another program holds the file with delete sharing.
[[nodiscard]] win::Error removePath(const std::string& path);
// Which entry a path names: the volume serial with the 128-bit file id
// (FileIdInfo), since on ReFS the 64-bit file index is not unique; where the
// file system does not answer that, the volume serial with the 64-bit index.
// Ids of the two kinds come from two file systems and never compare equal.
struct FileIdentity {
  bool known = false;
  bool longId = false;
  uint64_t volume = 0;
  unsigned char id[16] = {};
  bool operator==(const FileIdentity&) const = default;
};
// Read from a handle on the entry itself (a link is not followed).
[[nodiscard]] win::Error identityOf(const std::string& path, FileIdentity& out);
// The file a path leads to (links followed); unknown when it cannot be opened.
FileIdentity fileIdentity(const std::string& path);
// The same, and the path that file has once links, short names and letter
// case are resolved (a full path without "\\?\"; empty when unknown).
FileIdentity fileIdentity(const std::string& path, std::string& finalPath);
// removePath, but only while path still names the entry id (checked and
// removed through one handle); another entry there counts as missing.
[[nodiscard]] win::Error removeIfSame(const std::string& path, const FileIdentity& id);
// True when both paths name one existing file (same volume and file index).
bool sameFile(const std::string& a, const std::string& b);
// The file index of the file a path leads to (links followed), without the
// volume's serial number: every path to one file gives the same index, but
// files on two volumes (or on ReFS, on one) may share one, so a differing
// index tells two files apart and an equal one is only confirmed by
// fileIdentity. It costs a fraction of fileIdentity where the serial number
// does not come cheap (under Wine, a call to the mount manager each time).
// False when it cannot be read.
bool fileIndex(const std::string& path, uint64_t& index);
// Runs op again while it fails with error 5 (access denied) or 32 (sharing
// violation), as while a scanner keeps a freshly written program open
// without delete sharing: after pauses of 50, 100, 200, 400, 500 and
// 750 ms, about two seconds in all. Any other result is returned at once.
[[nodiscard]] win::Error retryWhileLocked(win::Callback<win::Error()> op);
// The same with more patience, for the moves that put a program in place: a
// scanner may hold a large fresh executable for several seconds. Pauses of
// 50, 100, 200, 400, 500, 750 and then 1000 ms, about seven seconds in all.
[[nodiscard]] win::Error retryWhileLockedLonger(win::Callback<win::Error()> op);
// A whole tree; missing is success. Links in it are removed, not entered; a
// path that is itself a link loses only the link. Once its contents are
// gone, the folder's own removal is tried for about half a second, while a
// deleted file that a scanner holds keeps its name.
[[nodiscard]] win::Error removeAll(const std::string& path);
// A folder a run made: its path and which folder it was, so that a failed
// run removes it again, and never another folder put under its name since.
struct MadeFolder {
  std::string path;
  FileIdentity id;
};
// Makes path with every missing parent; a folder that stands is no error.
// The folders it made are added to *made, parents first. A call that fails
// removes again the folders it made.
[[nodiscard]] win::Error mkdirAll(const std::string& path, std::vector<MadeFolder>* made = nullptr);
// The folders missing on the way to a fully qualified path (the path and
// its missing parents), parents first; for a folder another call makes.
std::vector<std::string> missingFolders(const std::string& path);
// Adds to made those of `missing` that stand now as folders.
void keepMadeFolders(const std::vector<std::string>& missing, std::vector<MadeFolder>& made);
// Removes the folders a run made, deepest first (the reverse of the order
// they were made in), each only while it is empty and still the folder that
// was made; a folder the user has put something in stays, with its parents.
// from: only those from that index on (the ones one call added).
void removeMadeFolders(const std::vector<MadeFolder>& made, size_t from = 0);
// The folders without those that are, by path or by identity (another
// letter case, a short name, a redirection, a link), one listed before; in
// their order, empty paths left out. Where one flow treats two folders
// differently, two that are one folder are treated once.
std::vector<std::string> distinctFolders(const std::vector<std::string>& folders);
[[nodiscard]] win::Error listDir(const std::string& path, std::vector<std::string>& names);

// What stands at a path itself (a link is not followed): nothing, a file, a
// folder, or a link (a reparse point, to a file or a folder). A path that
// does not exist is `missing` without an error; any other failure to look
// is returned.
enum class EntryKind { missing, file, folder, link };
[[nodiscard]] win::Error entryKind(const std::string& path, EntryKind& kind);

// Whether the entry at path could be moved or removed now: it is opened as
// itself for deletion, as a move or a removal opens it, and closed again.
// Tells, before anything changes, an entry that another program holds
// without delete sharing (error 32). Nothing there is success.
[[nodiscard]] win::Error checkRemovable(const std::string& path);

}  // namespace setup
