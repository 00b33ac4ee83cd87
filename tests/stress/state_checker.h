// The state table's sandbox and checker (state_table_test.cpp) for drivers
// that run the table's plain flows their own way: killed at a point, or
// with a call failing, and run again.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace statecheck {

enum class Flow { Install, Update, Uninstall, Purge };
const char* flowName(Flow flow);

// Where a machine's names lie, for drivers that shape it their own way
// (the generated machine shapes); the table's own layout by default.
struct Layout {
  // The install folder: below the sandbox, or a full path ("": app\Rolva).
  std::string dir;
  // The temporary folder, below the sandbox or a full path ("": temp), and TMP and TEMP as
  // the runs get them ("": that folder; "-": unset; else verbatim, relative
  // or naming no folder). With a verbatim value there is no log to read.
  std::string tempFolder;
  std::string tempValue;
  // Where the install folder's entries really lie when a parent of it is a
  // link (counted as the install folder).
  std::string dirReal;
  // The install runs with /nodesktop.
  bool noDesktop = false;
  // More folders the checker compares, outside the sandbox (another drive).
  std::vector<std::string> roots;
};

// One flow's machine in a sandbox of the table's kind, as the table's row
// of that flow builds it: the product reset; Rolva installed by
// testutil::setupExe() for all but a first install (with the previous
// program in place for an update, and the user's data folders for a
// purge); the sandbox's environment set for this process and what it
// starts, until the object goes.
class FlowMachine {
 public:
  explicit FlowMachine(Flow flow, const Layout& layout = {});
  ~FlowMachine();
  FlowMachine(const FlowMachine&) = delete;
  FlowMachine& operator=(const FlowMachine&) = delete;

  // What kept the machine from being built; empty when it is.
  std::vector<std::string> problems() const;
  // The flow's command line and its current folder, as the table runs them;
  // the install's command line and the installed uninstaller's.
  std::string command() const;
  std::string installCommand() const;
  std::string uninstallCommand() const;
  std::string cwd() const;
  // The install folder, the temporary folder of the runs, the data folders.
  std::string dir() const;
  // The sandbox every name of the machine lies in.
  std::string base() const;
  std::string temp() const;
  std::vector<std::string> dataFolders() const;

  // Takes the baseline the checker compares with: the machine outside the
  // product and the product's own state, as they stand now.
  void snapshot();
  // Takes the product's own state again, leaving the baseline of the rest:
  // a run after an interrupted one must leave what it found of the product
  // when it fails, and everything else as it was before both.
  void snapshotProduct();
  // The log is read from here on.
  void markLog();
  // The table's checker over one run of `what` ("install" or "uninstall")
  // that exited with `code` (-1: did not end), against the last snapshot
  // and the log since the last mark.
  std::vector<std::string> check(const char* what, int code);
  std::vector<std::string> logSinceMark() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace statecheck
