#include "self_delete.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "install_folder.h"
#include "log.h"
#include "path.h"
#include "system_program.h"
#include "win/format.h"
#include "win/utf16.h"

namespace setup {

namespace {

std::string withoutQuotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  return s;
}

// Letters, digits, blanks and "\:._-": text in which cmd.exe finds no
// syntax and nothing to expand.
bool plain(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\\' ||
           c == ':' || c == '.' || c == '_' || c == '-';
  });
}

// A number that fits in 64 bits' worth of digits.
bool shortNumber(const std::string& s) { return s.size() <= 20 && allDigits(s); }

uint64_t number(const std::string& s) {
  uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

// "rolva-uninstall-<pid>-<tick><suffix>".
bool isRunName(const std::string& name, const std::string& suffix, unsigned long& pid, uint64_t* tick) {
  const std::string head = "rolva-uninstall-";
  if (name.size() <= head.size() + suffix.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string mid = name.substr(head.size(), name.size() - head.size() - suffix.size());
  const size_t dash = mid.find('-');
  if (dash == std::string::npos || dash > 10) return false;
  const std::string p = mid.substr(0, dash), t = mid.substr(dash + 1);
  if (!shortNumber(p) || !shortNumber(t) || number(p) > 0xFFFFFFFFull) return false;
  pid = static_cast<unsigned long>(number(p));
  if (tick) *tick = number(t);
  return true;
}

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

bool unhex(const std::string& s, unsigned char* bytes, size_t n) {
  if (s.size() != 2 * n) return false;
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < n; ++i) {
    const int hi = value(s[2 * i]), lo = value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// "-" for an unknown identity; else "long" or "short", the volume serial
// and the id, in hexadecimal.
std::string identityText(const FileIdentity& id) {
  if (!id.known) return "-";
  unsigned char volume[8];
  for (int i = 0; i < 8; ++i) volume[i] = static_cast<unsigned char>(id.volume >> (56 - 8 * i));
  return std::string(id.longId ? "long " : "short ") + hex(volume, 8) + " " + hex(id.id, 16);
}

bool parseIdentity(const std::string& s, FileIdentity& id) {
  id = {};
  if (s == "-") return true;
  const size_t a = s.find(' '), b = s.find(' ', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  const std::string kind = s.substr(0, a);
  if (kind != "long" && kind != "short") return false;
  unsigned char volume[8];
  if (!unhex(s.substr(a + 1, b - a - 1), volume, 8) || !unhex(s.substr(b + 1), id.id, 16)) return false;
  for (unsigned char v : volume) id.volume = (id.volume << 8) | v;
  id.longId = kind == "long";
  id.known = true;
  return true;
}

const char* const recordHeader = "rolva self-deletion 1";

// The write ends of the interpreters' pipes: held until this process ends.
// A plain pointer, made on first use: a guarded local static would bring in
// the C runtime's abort, and the setup runs no static constructors.
std::vector<HANDLE>* pipes = nullptr;
std::vector<HANDLE>& heldPipes() {
  if (!pipes) pipes = new std::vector<HANDLE>();
  return *pipes;
}

}  // namespace

std::string interpreterPath() { return systemProgram("cmd.exe"); }

std::string pingPath() { return systemProgram("ping.exe"); }

std::string usableTempDir() {
  // tempDir() gives only an existing, fully qualified folder; the
  // uninstaller is moved out only into a real one, not through a link.
  const std::string temp = tempDir();
  EntryKind kind;
  if (temp.empty() || entryKind(temp, kind) || kind != EntryKind::folder) return {};
  return temp;
}

std::string movedOutName(unsigned long pid, uint64_t tick) {
  return win::format("rolva-uninstall-%d-%d.tmp", pid, tick);
}

std::string recordName(unsigned long pid, uint64_t tick) {
  return win::format("rolva-uninstall-%d-%d.txt", pid, tick);
}

bool isMovedOutName(const std::string& name, unsigned long& pid, uint64_t* tick) {
  return isRunName(name, ".tmp", pid, tick);
}

bool isRecordName(const std::string& name, unsigned long& pid, uint64_t* tick) {
  return isRunName(name, ".txt", pid, tick);
}

// The interpreter first reads a line from standard input: a pipe whose
// other end only this process holds, so the read ends when this process
// has ended, whichever way it ended, and no pass runs before. Then, each
// pass: one attempt to delete the file, and a pause of about a second while
// it is still there (the ended process's image may be mapped a moment
// longer, a scanner may hold the file). The one name in the command is
// ours, relative to the working folder; extensions are on for "for /l",
// whatever the user's settings say; ping is named by its full path, as
// cmd.exe would look for a bare name in the working folder first.
std::string deletionCommand(const std::string& interpreter, const std::string& ping, const std::string& name,
                            int passes) {
  unsigned long pid = 0;
  if (!plain(interpreter) || !plain(ping) || !isMovedOutName(name, pid)) return {};
  return win::format(
      "\"%s\" /d /e:on /c set /p w= & for /l %%i in (1,1,%d) do (del /f /q %s 2>nul & if exist %s (\"%s\" -n 2 "
      "127.0.0.1 >nul) else exit)",
      interpreter, passes, name, name, ping);
}

win::Error writeSelfDeletionRecord(const std::string& path, const SelfDeletionRecord& r) {
  const std::string text = std::string(recordHeader) + "\n" + r.folder + "\n" + identityText(r.folderId) + "\n" +
                           identityText(r.fileId) + "\n";
  return writeFreshFile(path, [&](void* file) -> win::Error {
    if (win::Error err = writeAll(file, reinterpret_cast<const unsigned char*>(text.data()), text.size())) return err;
#ifndef ROLVA_NO_BARRIERS  // the bench's build without barriers
    if (!FlushFileBuffers(file)) return win::Error::Last();
#endif
    return {};
  });
}

bool readSelfDeletionRecord(const std::string& path, SelfDeletionRecord& r) {
  std::vector<unsigned char> bytes;
  if (readFile(path, bytes) || bytes.size() > 4 * 4096) return false;
  std::vector<std::string> lines(1);
  for (unsigned char c : bytes) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(c));
    }
  }
  if (lines.size() != 5 || !lines[4].empty() || lines[0] != recordHeader) return false;
  r = {};
  r.folder = lines[1];
  return isFullyQualified(r.folder) && parseIdentity(lines[2], r.folderId) && parseIdentity(lines[3], r.fileId);
}

SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder, const std::string& aside) {
  return prepareSelfDeletion(uninstaller, folder, interpreterPath(), pingPath(), aside);
}

SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder,
                                 const std::string& program, const std::string& ping, const std::string& aside) {
  const std::string u = withoutQuotes(uninstaller);
  const std::string d = withoutQuotes(folder);
  const std::string temp = usableTempDir();
  const unsigned long pid = GetCurrentProcessId();
  const uint64_t tick = GetTickCount64();
  const std::string name = movedOutName(pid, tick);

  // The record first, where the sweep looks: from the move on, a run that
  // ends leaves what it names.
  SelfDeletion pending;
  if (const std::string records = tempDir(); !records.empty()) {
    SelfDeletionRecord r;
    r.folder = d;
    r.folderId = fileIdentity(d);
    if (identityOf(u, r.fileId)) r.fileId = {};
    const std::string path = joinPath(records, recordName(pid, tick));
    if (win::Error err = writeSelfDeletionRecord(path, r)) {
      logf("self-deletion record not written %s: %v", path, err);
    } else {
      pending.record = path;
    }
  }

  // A running program's file can be renamed, though not deleted, and only
  // within its volume: into the temporary folder, else beside its folder,
  // else in it.
  std::vector<std::string> places;
  if (!temp.empty()) places.push_back(temp);
  const std::string parent = dirName(d);
  if (!parent.empty() && parent != d && isFullyQualified(parent)) places.push_back(parent);
  places.push_back(d);
  std::string place;
  win::Error err;
  for (const std::string& p : places) {
    err = moveFileNoReplace(u, joinPath(p, name));
    if (!err) {
      place = p;
      break;
    }
  }
  if (place.empty()) {
    logf("uninstaller stays in %s: %v", folder, err);
    if (!pending.record.empty()) (void)removePath(pending.record);
    return {};
  }
  // The uninstaller has left its name: the set-aside program need prove
  // nothing more. Should the run end before it goes, the record leads the
  // next run to it.
  if (!aside.empty()) {
    if (win::Error e = removePath(aside); e && !isNotExist(e)) logf("not removed %s: %v", aside, e);
  }
  if (place != d) {
    // This process must not hold the folder as its current directory, nor
    // a folder of the user's.
    SetCurrentDirectoryW(win::Utf16(temp.empty() ? dirName(interpreterPath()) : temp));
    (void)removeInstallFolder(d);
  }

  pending.program = program;
  pending.commandLine = deletionCommand(program, ping, name, selfDeletePasses);
  pending.workDir = place;
  pending.staysIn = place;
  // Only a record leads a later run to a file outside the temporary folder.
  pending.startNow = pending.record.empty() && place != temp;
  pending.keepRecord = place == d;
  return pending;
}

bool startSelfDeletion(SelfDeletion& pending) {
  if (pending.program.empty() || pending.started) return false;
  win::Error err;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (pending.commandLine.empty()) {
    err = win::Error::New("the system folder's path holds characters the interpreter would read as syntax");
  } else if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0) ||
             !SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    err = win::Error::Last();
  } else {
    err = startHidden(pending.program, pending.commandLine, pending.workDir, {}, readEnd);
  }
  if (readEnd) CloseHandle(readEnd);
  if (err) {
    if (writeEnd) CloseHandle(writeEnd);
    logf("uninstaller stays in %s: %v", pending.staysIn, err);
    return false;
  }
  heldPipes().push_back(writeEnd);
  pending.started = true;
  // The interpreter now removes the file once this process has ended. A
  // file in its install folder keeps the record, which leads the next run
  // to the folder once it is empty.
  if (!pending.record.empty() && !pending.keepRecord) {
    if (win::Error gone = removePath(pending.record); gone && !isNotExist(gone))
      logf("self-deletion record kept %s: %v", pending.record, gone);
  }
  return true;
}

void releaseSelfDeletions() {
  for (HANDLE h : heldPipes()) CloseHandle(h);
  heldPipes().clear();
}

}  // namespace setup
