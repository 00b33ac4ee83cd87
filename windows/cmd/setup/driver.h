// The driver's pieces around the flows: the setup's own path (own_path.h), its arguments,
// and the mapping of a flow's result to the exit code.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "elevation.h"
#include "options.h"
#include "own_path.h"
#include "win/error.h"

namespace setup {

// The process's arguments after the program's own name, as Windows splits
// the command line.
std::vector<std::string> commandArgs();

// Runs the flow that opts choose (install, or uninstall), each given opts
// and exePath; unless the setup runs elevated as another user than the
// desktop's: then nothing is changed and the error says to run the setup
// without administrator rights.
// What the user reads when an elevated run is refused, by reason and flow.
std::string_view elevationRefusalText(Refusal kind, bool uninstall);

[[nodiscard]] win::Error runFlow(const options& opts, const std::string& exePath);

// The report shown for a failed interactive run (showError in the setup).
using ReportFn = void (*)(const std::string& headline, const win::Error& err);

// Turns a flow's result into the exit code: 0 for success (nothing logged);
// 2 when the user declined (errCancelled, also wrapped; logs "cancelled",
// shows nothing); 1 for any other error (logs "error: <text>", and unless
// the run is silent shows the report with the flow's headline).
int finishRun(const options& opts, const win::Error& err, ReportFn report);
int finishRun(const options& opts, const win::Error& err);

}  // namespace setup
