// The install flow.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "known_folders.h"
#include "options.h"
#include "payload.h"
#include "replace_file.h"
#include "win/error.h"
#include "win/format.h"

namespace setup {

[[nodiscard]] win::Error install(const options& opts, const std::string& exePath);

// The program decoded straight into program.new and checked there: nothing
// under its name changes. Damage or a wrong digest comes back unchanged (the
// partial file removed); any other failure as "не удалось записать
// <program>: ...". size is the program's length.
[[nodiscard]] win::Error prepareProgram(const std::string& program, const Packed& gz, std::string_view digest,
                                        uint64_t& size);
// A copy of the running setup's file (its unnamed stream only) as
// uninstaller.new, through a small buffer.
[[nodiscard]] win::Error prepareUninstaller(const std::string& uninstaller, const std::string& exePath);
// The program prepared, then put in place (commitReplacement). The flows
// take the two steps apart, so this is kept out of the setup's image.
[[nodiscard]] inline win::Error writeProgram(const std::string& program, const Packed& gz, std::string_view digest,
                                             uint64_t& size) {
  if (win::Error err = prepareProgram(program, gz, digest, size)) return err;
  if (win::Error err = commitReplacement(program)) return win::Errorf("не удалось записать %s: %w", program, err);
  return {};
}

// The per-user program folder joined with "Rolva", only looked up (nothing
// is created); from LOCALAPPDATA when the shell does not know that folder.
// Empty when neither gives a fully qualified path.
std::string defaultDir();
// Starts the installed program (through explorer.exe when elevated).
[[nodiscard]] win::Error launch(const std::string& program, const std::string& dir);
// The same with the elevation given: when elevated, explorer.exe starts the
// program so that it runs with the user's ordinary rights.
[[nodiscard]] win::Error launch(const std::string& program, const std::string& dir, bool elevated);

}  // namespace setup
