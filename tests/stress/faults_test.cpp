// Every kill point and every failing call of the silent flows, generated.
//
// build/tests/Rolva-Setup-faults.exe is the setup built from the same
// sources with each call that changes the machine routed through a counter
// (tests/faults/fault_hooks.h). Told through the environment, it ends its
// own process just before its Nth such call, as a kill does, or makes that
// call fail with a chosen Windows error; it appends one line per call to a
// report file outside the sandbox, so the driver knows when a run
// completed without reaching N. The setup log, the channel a run reports
// through, is not counted.
//
// Flows: a first install, an update over the previous version, an
// uninstall, an uninstall with the user's data (/purge), each in a sandbox
// of the state table's kind, built afresh for every run (the table's own
// Sandbox, through state_checker.h), and judged by the table's checker.
//
// Kill points: N = 1, 2, ... until a run completes without reaching N.
// After each kill the same command runs again without a fault and the
// checker judges that run (what stands at the product's own names against
// what the kill left, everything else against the machine before the
// kill); an install is then uninstalled, and the checker judges that too.
// After the last run nothing of ours may be left anywhere: no fresh-name
// link temps, no ".new" or ".old*", no moved-out uninstaller in the
// temporary folder (but one that a run's interpreter was started to
// delete: the whole run, and every uninstall row of the state table, wait
// to see it go), no install folder. After a killed uninstall, either the
// registration still stands with its uninstaller (the user can uninstall
// again) or, once the next run of the setup has swept what the killed run
// left (the setup under its own name, which finds nothing to uninstall),
// nothing of ours is left. A point whose call is the same call
// on the same entry as the one before it (the chunks of one file's
// writing) leaves the same state but for how many bytes a file of ours
// holds, and is skipped.
//
// Failing calls: every N fails once, with one of the codes 5 (access
// denied), 32 (sharing violation), 112 (disk full), 3 (path not found) and
// 1260 (refused by policy), the code rotating with N; and at the first N of
// every kind of call (the Windows call and the kind of entry it acts on)
// every code fails in turn. Every N and every code costs too much (the
// uninstall's runs take seconds each); what is left out is not missed: the
// setup tells codes apart only by class (a missing path, a lock it waits
// out, anything else), in one place per kind of call, so how a kind of
// call takes each class shows at its first N, and whether a failure at a
// point is handled at all shows at that point with any code.
// The checker judges each run: exit 0 only with the end state it reports,
// exit 1 with the product's state as found and the log ending with the
// error; no fresh-name link temp may be left, nor a moved-out uninstaller
// (or the record of one) that no interpreter was started to delete, unless
// the log says it stays for the next run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "state_checker.h"
#include "testutil.h"
#include "win/utf16.h"

using statecheck::Flow;
using statecheck::FlowMachine;
using namespace testutil;

namespace {

const char* const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* const appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
const char* const linkNames[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
const int killedExitCode = 86;
const DWORD runTimeoutMs = 90000;
// How long an uninstaller's interpreter may take to end its work.
const DWORD interpreterWaitMs = 15000;
const int codes[] = {5, 32, 112, 3, 1260};

std::string faultsExe() { return testExe("Rolva-Setup-faults.exe"); }

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One changing call as the report names it.
struct Call {
  int n = 0;
  std::string call, what, action;
  // The kind of call: the Windows call, and for a file call the kind of
  // entry it acts on (a folder, a ".new" file, a side file, a program file,
  // a fresh-name link temp, a link).
  std::string kind() const {
    if (startsWith(call, "Reg")) return call;
    const std::string name = what.substr(what.find_last_of('\\') + 1);
    const char* entry = endsWith(name, ".tmp")                 ? "link temp"
                        : endsWith(name, ".lnk")               ? "link"
                        : endsWith(name, ".new")               ? "new file"
                        : name.find(".old") != std::string::npos ? "side file"
                        : endsWith(name, ".exe")               ? "program file"
                                                               : "folder or other";
    return call + " " + entry;
  }
};

struct Outcome {
  int code = -1;
  DWORD pid = 0;
  std::vector<Call> calls;
  const Call* hit() const {
    for (const Call& c : calls)
      if (!c.action.empty()) return &c;
    return nullptr;
  }
};

std::vector<Call> readReport(const std::string& path) {
  std::vector<Call> out;
  for (const std::string& line : fileLines(path)) {
    if (line.empty()) continue;
    Call c;
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    c.n = std::atoi(line.substr(0, a).c_str());
    c.call = line.substr(a + 1, b - a - 1);
    c.what = b == std::string::npos ? "" : line.substr(b + 1);
    for (const char* action : {" kill", " fail"})
      if (endsWith(c.what, action)) {
        c.action = action + 1;
        c.what.resize(c.what.size() - 5);
      }
    out.push_back(c);
  }
  return out;
}

// One run of the fault-injection setup with the instruction `fault` (empty:
// every call runs), its report in `report`.
Outcome runWith(const std::string& cmd, const std::string& cwd, const std::string& fault, const std::string& report) {
  DeleteFileW(win::Utf16(report));
  ScopedEnv order("ROLVA_FAULT", fault), where("ROLVA_FAULT_REPORT", report);
  Outcome o;
  Child child(start(cmd, cwd));
  if (child) {
    o.pid = GetProcessId(child.handle());
    o.code = waitExit(child.handle(), runTimeoutMs);
  }
  o.calls = readReport(report);
  return o;
}

std::string describe(const Call* c) {
  return c ? "call " + std::to_string(c->n) + " " + c->call + " " + c->what : std::string("no call");
}

// Removes fresh-name link temps from the profile's Start menu and desktop,
// which the sandboxes share: what one run left is not seen again by the
// next.
void sweepLinkTemps() {
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const std::string& name : list(folder))
      for (const char* link : linkNames)
        if (startsWith(name, std::string(link) + ".") && endsWith(name, ".tmp")) removeTree(folder + "\\" + name);
}

// Whether a run started the interpreter that deletes a moved-out
// uninstaller after the run's exit (the call was made, not killed or failed).
bool startedInterpreter(const Outcome& o) {
  for (const Call& c : o.calls)
    if (c.call == "CreateProcessW" && c.action.empty()) return true;
  return false;
}

// How a moved-out uninstaller in the temporary folder is judged: waited
// for until its interpreter has deleted it (a few seconds), or counted at
// once, but for those of the runs given, which started the interpreter that
// deletes them after their exit. Waiting is what makes a run of the
// uninstall slow, so it is done once per flow, for a whole run; the state
// table waits for it after every uninstall of its own.
struct Moved {
  bool wait = false;
  std::vector<const Outcome*> leftToInterpreter;
};

// Ours, left where nothing of ours should be: fresh-name link temps in the
// Start menu and on the desktop, a moved-out uninstaller in the temporary
// folder, and with `nothing` (after an uninstall) the ".new" and ".old"
// files, the install folder and the data folders of a purge; otherwise the
// ".new" and ".old" files.
std::vector<std::string> debris(FlowMachine& m, bool nothing, bool purge, Moved moved) {
  std::vector<std::string> out;
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const std::string& name : list(folder))
      for (const char* link : linkNames)
        if (startsWith(name, std::string(link) + ".") && endsWith(name, ".tmp"))
          out.push_back("link temp left: " + folder + "\\" + name);
  // In the temporary folder, or beside the install folder where the move
  // into the temporary folder failed.
  const std::string beside = m.dir().substr(0, m.dir().rfind('\\'));
  auto movedOut = [&] {
    std::vector<std::string> names;
    for (const std::string& folder : {m.temp(), beside})
      for (const std::string& name : list(folder))
        if (startsWith(name, "rolva-uninstall-")) names.push_back(name);
    return names;
  };
  if (moved.wait) waitFor([&] { return movedOut().empty(); }, 8000, 100);
  for (const std::string& name : movedOut()) {
    bool itsJob = false;
    for (const Outcome* o : moved.leftToInterpreter)
      if (startedInterpreter(*o) && startsWith(name, "rolva-uninstall-" + std::to_string(o->pid) + "-")) itsJob = true;
    if (!itsJob) out.push_back("moved-out uninstaller left: " + name);
  }
  if (nothing) {
    if (exists(m.dir())) {
      std::string names;
      for (const std::string& n : list(m.dir())) names += " " + n;
      out.push_back("install folder left, holding:" + (names.empty() ? std::string(" nothing") : names));
    }
    if (purge)
      for (const std::string& d : m.dataFolders())
        if (exists(d)) out.push_back("data folder left: " + d);
  } else {
    for (const std::string& name : list(m.dir()))
      if (name != "Rolva.exe" && name != "uninstall.exe" && productFileName(name))
        out.push_back("leftover in the install folder: " + name);
  }
  return out;
}

bool installs(Flow f) { return f == Flow::Install || f == Flow::Update; }
const char* what(Flow f) { return installs(f) ? "install" : "uninstall"; }

struct Found {
  std::string where;  // flow, N, code and the call
  std::vector<std::string> faults;
};

class Faults : public ::testing::TestWithParam<Flow> {
 protected:
  void SetUp() override {
    reports_ = scratchDir("fault-reports");
    report_ = reports_ + "\\report.txt";
    resetProduct();
  }
  void TearDown() override {
    sweepLinkTemps();
    resetProduct();
    removeTree(reports_);
    // A sandbox whose temporary folder an uninstaller's interpreter still
    // worked in stays until the interpreter ends (a second or so).
    wchar_t buf[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buf);
    const std::string temp = win::fromUtf16(std::wstring_view(buf, n));
    const std::string ours = "rolva-test-table-" + std::to_string(GetCurrentProcessId()) + "-";
    waitFor([&] {
      bool left = false;
      for (const std::string& name : list(temp))
        if (startsWith(name, ours)) {
          removeTree(temp + name);
          left = left || exists(temp + name);
        }
      return !left;
    }, 30000, 500);
  }

  // The calls a whole run of the flow makes, from a machine of its own.
  std::vector<Call> wholeRun(Flow flow) {
    sweepLinkTemps();
    FlowMachine m(flow);
    EXPECT_EQ(m.problems(), std::vector<std::string>{});
    Outcome o = runWith(m.command(), m.cwd(), "", report_);
    EXPECT_EQ(o.code, 0) << "a whole " << statecheck::flowName(flow) << " fails";
    std::vector<std::string> f = m.check(what(flow), o.code);
    EXPECT_EQ(f, std::vector<std::string>{});
    return o.calls;
  }

  void print(const std::string& title, const std::vector<Found>& found) {
    std::cout << title << std::endl;
    for (const Found& f : found) {
      std::cout << "  FAIL " << f.where << std::endl;
      for (const std::string& line : f.faults) std::cout << "      " << line << std::endl;
    }
  }

  std::string reports_, report_;
};

class KillPoints : public Faults {};
class FailingCalls : public Faults {};

TEST_P(KillPoints, EveryPointLeavesWhatTheNextRunRepairs) {
  const Flow flow = GetParam();
  const bool purge = flow == Flow::Purge;
  ScopedSetupExe faultsSetup(faultsExe());
  const ULONGLONG t0 = GetTickCount64();
  const std::vector<Call> whole = wholeRun(flow);
  ASSERT_FALSE(whole.empty()) << "the fault-injection setup reported no call";

  std::vector<Found> found;
  int points = 0, skipped = 0;
  bool completed = false;
  for (int n = 1; n <= static_cast<int>(whole.size()) + 50 && !completed; ++n) {
    // The same call on the same entry as the one before: the same state.
    if (n >= 2 && n <= static_cast<int>(whole.size()) && whole[n - 1].call == whole[n - 2].call &&
        whole[n - 1].what == whole[n - 2].what) {
      ++skipped;
      continue;
    }
    sweepLinkTemps();
    FlowMachine m(flow);
    ASSERT_EQ(m.problems(), std::vector<std::string>{}) << "the machine could not be built";
    const Outcome killed = runWith(m.command(), m.cwd(), "kill:" + std::to_string(n), report_);
    const Call* hit = killed.hit();
    std::vector<std::string> faults;
    if (!hit) {
      // The run completed without reaching n: checked as any run.
      completed = true;
      faults = m.check(what(flow), killed.code);
      for (const std::string& d : debris(m, !installs(flow), purge, Moved{true, {}})) faults.push_back(d);
      if (!faults.empty()) found.push_back({"whole run (" + std::to_string(killed.calls.size()) + " calls)", faults});
      break;
    }
    ++points;
    if (killed.code != killedExitCode) faults.push_back("the killed run exited " + std::to_string(killed.code));
    const std::string uninstaller = m.dir() + "\\uninstall.exe";
    if (!installs(flow)) {
      // The user can uninstall again: the registration stands with its
      // uninstaller, or the uninstaller stands in its folder (the run
      // again below shows that it still uninstalls); or there is nothing
      // to uninstall, once the interpreter the killed run started has done
      // its work.
      if (regKeyExists(uninstallKey)) {
        if (!exists(uninstaller)) faults.push_back("after the kill the registration stands without its uninstaller");
      } else if (!exists(uninstaller)) {
        waitNoInterpreter(interpreterWaitMs);
        // The next run of the setup, whatever it goes on to do, starts by
        // sweeping what an ended run's self-deletion left.
        const Outcome next = runWith(q(setupExe()) + " /uninstall /S", m.cwd(), "", report_);
        if (next.code != 1) faults.push_back("the next run found something to uninstall: exit " + std::to_string(next.code));
        std::vector<std::string> left = productTraces(m.dir());
        for (const std::string& d : debris(m, true, false, Moved{false, {}})) left.push_back(d);
        for (const std::string& l : left) faults.push_back("after the kill, with no uninstaller left: " + l);
      }
    }
    m.markLog();
    m.snapshotProduct();
    Outcome again, un;
    if (installs(flow) || exists(uninstaller)) {
      again = runWith(m.command(), m.cwd(), "", report_);
      for (const std::string& f : m.check(what(flow), again.code)) faults.push_back("re-run: " + f);
    } else {
      for (const std::string& t : productTraces(m.dir())) faults.push_back("no uninstaller to run again, yet: " + t);
    }
    if (installs(flow)) {
      m.markLog();
      un = runWith(m.uninstallCommand(), m.cwd(), "", report_);
      for (const std::string& f : m.check("uninstall", un.code)) faults.push_back("uninstall after: " + f);
    }
    for (const std::string& d : debris(m, true, purge, Moved{false, {&killed, &again, &un}}))
      faults.push_back("at the end: " + d);
    if (!faults.empty()) found.push_back({"kill at " + describe(hit), faults});
  }
  EXPECT_TRUE(completed) << "no run completed";
  const ULONGLONG secs = (GetTickCount64() - t0) / 1000;
  print(std::string("kill points, ") + statecheck::flowName(flow) + ": " + std::to_string(whole.size()) +
            " changing calls, " + std::to_string(points) + " kill points exercised (" + std::to_string(skipped) +
            " repeated calls skipped), " + std::to_string(found.size()) + " failing, " + std::to_string(secs) + " s",
        found);
  EXPECT_EQ(found.size(), 0u);
}

TEST_P(FailingCalls, EveryFailureIsReportedHonestly) {
  const Flow flow = GetParam();
  ScopedSetupExe faultsSetup(faultsExe());
  const ULONGLONG t0 = GetTickCount64();
  const std::vector<Call> whole = wholeRun(flow);
  ASSERT_FALSE(whole.empty()) << "the fault-injection setup reported no call";

  // Which codes at which N.
  std::vector<std::pair<int, int>> cases;
  std::set<std::string> kinds;
  for (const Call& c : whole) {
    const int rotating = codes[(c.n - 1) % std::size(codes)];
    if (kinds.insert(c.kind()).second) {
      for (int code : codes) cases.push_back({c.n, code});
    } else {
      cases.push_back({c.n, rotating});
    }
  }

  std::vector<Found> found;
  std::map<int, int> exits;
  for (const auto& [n, code] : cases) {
    sweepLinkTemps();
    FlowMachine m(flow);
    ASSERT_EQ(m.problems(), std::vector<std::string>{}) << "the machine could not be built";
    const Outcome o = runWith(m.command(), m.cwd(), "fail:" + std::to_string(n) + ":" + std::to_string(code), report_);
    ++exits[o.code];
    std::vector<std::string> faults = m.check(what(flow), o.code);
    // App Paths is a convenience on the uninstall too: a key that stays, as
    // the log reports, is not missed.
    for (const std::string& line : m.logSinceMark())
      if (startsWith(message(line), "App Paths entry not removed: "))
        std::erase_if(faults, [](const std::string& f) { return endsWith(f, std::string(appPathsKey) + " stands"); });
    // A moved-out uninstaller whose interpreter could not start stays in
    // the temporary folder, as the log says, for the next run's sweep.
    bool staysLogged = false;
    for (const std::string& line : m.logSinceMark())
      staysLogged = staysLogged || line.find(" uninstaller stays in " + m.temp() + ": ") != std::string::npos ||
                    line.find(" self-deletion record kept " + m.temp() + "\\") != std::string::npos;
    for (const std::string& d : debris(m, false, false, Moved{false, {&o}}))
      if ((startsWith(d, "moved-out") && !staysLogged) || startsWith(d, "link temp")) faults.push_back(d);
    if (!faults.empty()) {
      const std::vector<std::string> log = m.logSinceMark();
      if (!log.empty()) faults.push_back("log ends: " + log.back());
      found.push_back({"error " + std::to_string(code) + " at " + describe(o.hit()) + ", exit " + std::to_string(o.code),
                       faults});
    }
  }
  const ULONGLONG secs = (GetTickCount64() - t0) / 1000;
  std::string codesSeen;
  for (const auto& [c, k] : exits) codesSeen += " exit " + std::to_string(c) + ": " + std::to_string(k) + ";";
  print(std::string("failing calls, ") + statecheck::flowName(flow) + ": " + std::to_string(whole.size()) +
            " changing calls, " + std::to_string(cases.size()) + " failing calls exercised (" +
            std::to_string(kinds.size()) + " kinds of call);" + codesSeen + " " + std::to_string(found.size()) +
            " failing, " + std::to_string(secs) + " s",
        found);
  EXPECT_EQ(found.size(), 0u);
}

const Flow flows[] = {Flow::Install, Flow::Update, Flow::Uninstall, Flow::Purge};
std::string flowTestName(const ::testing::TestParamInfo<Flow>& info) {
  std::string s = statecheck::flowName(info.param);
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}
INSTANTIATE_TEST_SUITE_P(Flows, KillPoints, ::testing::ValuesIn(flows), flowTestName);
INSTANTIATE_TEST_SUITE_P(Flows, FailingCalls, ::testing::ValuesIn(flows), flowTestName);

// The hook is in the test build only: the instruction's name, which the
// test build reads from its environment, is nowhere in the shipped setup.
TEST(FaultBuild, OnlyTheTestBuildCarriesTheHook) {
  const std::string name = "ROLVA_FAULT";
  std::string wide;
  for (char c : name) wide += std::string(1, c) + '\0';
  auto carries = [&](const std::string& exe) {
    const std::vector<unsigned char> bytes = readBytes(exe);
    const std::string s(bytes.begin(), bytes.end());
    return s.find(wide) != std::string::npos || s.find(name) != std::string::npos;
  };
  ASSERT_FALSE(readBytes(setupExe()).empty());
  ASSERT_FALSE(readBytes(faultsExe()).empty());
  EXPECT_FALSE(carries(setupExe())) << setupExe();
  EXPECT_TRUE(carries(faultsExe())) << faultsExe();
}

}  // namespace
