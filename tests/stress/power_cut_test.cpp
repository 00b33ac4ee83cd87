// Every power-cut point of the silent flows, generated.
//
// build/tests/Rolva-Setup-faults.exe, told ROLVA_FAULT=power:N, ends its
// run just before its Nth call that changes the machine as a power failure
// would (tests/faults/power_cut.h): every file's data written since that
// file's last flush reads back as zeros at the name the file has now (a
// link saved by the shell counts as written by the setup), every registry
// change since the last RegFlushKey is undone, and names, renames and
// deletes stand as made. ROLVA_FAULT=power:end cuts just after the run's
// last call, before Windows has written what it left unflushed.
//
// Flows and points as the kill points walk them (faults_test.cpp): a first
// install, an update, an uninstall, an uninstall with /purge, each on a
// machine of the state table's kind built afresh; N = 1, 2, ... until a
// run completes, then the run's end. A call that repeats the one before it
// on the same entry (the chunks of one file's writing) is skipped: the cut
// there leaves the same names, the same unflushed files and the same
// registry as at the first chunk, only more bytes of one unflushed file,
// which are lost alike. Where a cut takes data, the point runs once more
// with ROLVA_FAULT=power:N:empty, which leaves a fresh file empty instead
// of zeroed, for each new set of files (by name) that a cut takes data
// from: the points between two such changes lose the same files.
//
// After each cut:
//   - "Rolva.exe", "uninstall.exe" and each of the four links is whole or
//     absent: byte for byte the file that stood before the run, or the one
//     a whole run writes (a link: one that loads and leads to the program).
//     Names are kept as they stand at the cut, so a name is absent exactly
//     where a kill at the same point leaves it absent (the kill points
//     judge those states);
//   - a registration that stands names a folder whose uninstaller stands
//     whole;
//   - a cut that took nothing back (no data, no registry change) leaves
//     what a kill at the same point leaves, which the kill points judge
//     with their runs again; any other is followed by the same command
//     without a fault, which the table's checker judges, and after which
//     nothing of ours is left over: no link temps or moved-out
//     uninstaller, nothing but the two files in an install folder, no
//     install folder after an uninstall;
//   - the setup log may have lost what the cut run appended (it is never
//     flushed; the test zeroes it, as the disk would): no line from before
//     that run changes, and every line a later run writes starts a line of
//     its own.
#include <gtest/gtest.h>

#include <iostream>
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
const char* const linkNames[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
const int cutExitCode = 86;
const DWORD runTimeoutMs = 90000;
const DWORD interpreterWaitMs = 15000;

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool installs(Flow f) { return f == Flow::Install || f == Flow::Update; }
const char* what(Flow f) { return installs(f) ? "install" : "uninstall"; }

struct Call {
  int n = 0;
  std::string call, what;
  bool hit = false;
};

struct Outcome {
  int code = -1;
  DWORD pid = 0;
  std::vector<Call> calls;
  std::vector<std::string> cuts;  // "zeroed <path>", "emptied <path>", ...
  const Call* hit() const {
    for (const Call& c : calls)
      if (c.hit) return &c;
    return nullptr;
  }
  bool tookData() const {
    for (const std::string& c : cuts)
      if (startsWith(c, "zeroed ") || startsWith(c, "emptied ")) return true;
    return false;
  }
  bool tookAnything() const {
    for (const std::string& c : cuts)
      if (startsWith(c, "registry undone")) return true;
    return tookData();
  }
};

Outcome runWith(const std::string& cmd, const std::string& cwd, const std::string& fault, const std::string& report) {
  DeleteFileW(win::Utf16(report));
  ScopedEnv order("ROLVA_FAULT", fault), where("ROLVA_FAULT_REPORT", report);
  Outcome o;
  Child child(start(cmd, cwd));
  if (child) {
    o.pid = GetProcessId(child.handle());
    o.code = waitExit(child.handle(), runTimeoutMs);
  }
  for (const std::string& line : fileLines(report)) {
    if (line.empty()) continue;
    if (startsWith(line, "cut ")) {
      o.cuts.push_back(line.substr(4));
      continue;
    }
    Call c;
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    c.n = std::atoi(line.substr(0, a).c_str());
    c.call = line.substr(a + 1, b - a - 1);
    c.what = b == std::string::npos ? "" : line.substr(b + 1);
    c.hit = endsWith(c.what, " power");
    if (c.hit) c.what.resize(c.what.size() - 6);
    o.calls.push_back(c);
  }
  return o;
}

void sweepLinkTemps() {
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const std::string& name : list(folder))
      for (const char* link : linkNames)
        if (startsWith(name, std::string(link) + ".") && endsWith(name, ".tmp")) removeTree(folder + "\\" + name);
}

// The files of ours that must be whole or absent, as they stand.
struct Files {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> at;  // path, bytes (empty: absent)
  std::vector<bool> present;
};
std::vector<std::string> ourFiles(const std::string& dir) {
  std::vector<std::string> out = {dir + "\\Rolva.exe", dir + "\\uninstall.exe"};
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* link : linkNames) out.push_back(folder + "\\" + link);
  return out;
}
Files take(const std::string& dir) {
  Files f;
  for (const std::string& p : ourFiles(dir)) {
    f.present.push_back(exists(p));
    f.at.push_back({p, f.present.back() ? readBytes(p) : std::vector<unsigned char>{}});
  }
  return f;
}

// What a cut left at the names that must hold whole files.
std::vector<std::string> damaged(const Files& before, const Files& now, const std::vector<unsigned char>& program,
                                 const std::vector<unsigned char>& uninstaller, const std::string& dir) {
  std::vector<std::string> out;
  ComInit com;  // a link is read back through the shell
  for (size_t i = 0; i < now.at.size(); ++i) {
    if (!now.present[i]) continue;
    const auto& [path, bytes] = now.at[i];
    if (before.present[i] && bytes == before.at[i].second) continue;
    bool whole = false;
    if (i == 0) {
      whole = bytes == program;
    } else if (i == 1) {
      whole = bytes == uninstaller;
    } else {
      const std::optional<LinkInfo> link = readLink(path);
      whole = link && _stricmp(link->target.c_str(), (dir + "\\Rolva.exe").c_str()) == 0;
    }
    if (!whole) {
      size_t zeros = 0;
      for (unsigned char b : bytes) zeros += b == 0;
      out.push_back("not whole: " + path + " (" + std::to_string(bytes.size()) + " bytes, " + std::to_string(zeros) +
                    " zero)");
    }
  }
  // A registration that stands leads to an uninstaller that stands whole.
  if (regKeyExists(uninstallKey)) {
    const std::optional<RegValue> where = regGet(uninstallKey, "InstallLocation");
    const std::string folder = where ? where->text() : std::string();
    const std::string u = folder + "\\uninstall.exe";
    if (folder.empty() || !exists(u)) {
      out.push_back("the registration stands without its uninstaller: " + u);
    } else {
      const std::vector<unsigned char> bytes = readBytes(u);
      const bool known = bytes == uninstaller || (before.present[1] && bytes == before.at[1].second);
      if (!known) out.push_back("the registration's uninstaller is not whole: " + u);
    }
  }
  return out;
}

std::vector<std::string> leftOver(FlowMachine& m, bool nothing, bool purge) {
  std::vector<std::string> out;
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const std::string& name : list(folder))
      for (const char* link : linkNames)
        if (startsWith(name, std::string(link) + ".") && endsWith(name, ".tmp"))
          out.push_back("link temp left: " + folder + "\\" + name);
  waitFor(
      [&] {
        for (const std::string& name : list(m.temp()))
          if (startsWith(name, "rolva-uninstall-")) return false;
        return true;
      },
      interpreterWaitMs, 100);
  for (const std::string& name : list(m.temp()))
    if (startsWith(name, "rolva-uninstall-")) out.push_back("moved-out uninstaller left: " + name);
  if (nothing) {
    if (exists(m.dir())) out.push_back("install folder left: " + m.dir());
    if (purge)
      for (const std::string& d : m.dataFolders())
        if (exists(d)) out.push_back("data folder left: " + d);
  }
  return out;
}

std::string logOf(FlowMachine& m) { return m.temp() + "\\rolva-setup.log"; }

// The log's bytes that the cut run appended read as zeros, as after a
// power failure (the log is never flushed).
void loseLogTail(const std::string& log, size_t keep) {
  std::vector<unsigned char> bytes = readBytes(log);
  if (bytes.size() <= keep) return;
  std::fill(bytes.begin() + static_cast<long>(keep), bytes.end(), 0);
  writeBytes(log, bytes);
}

// The lines of the log from `from` on, the first one included whole even
// where it runs on from what stood before (a line glued to a lost tail).
std::vector<std::string> laterLines(const std::vector<unsigned char>& log, size_t from) {
  std::vector<std::string> out;
  if (from >= log.size()) return out;
  size_t start = from;
  while (start > 0 && log[start - 1] != '\n') --start;
  std::string line;
  for (size_t i = start; i < log.size(); ++i) {
    if (log[i] == '\n') {
      // A line made only of what the cut lost (zeros) is that loss.
      if (line.find_first_not_of('\0') != std::string::npos) out.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(log[i]));
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out.size() > 120 ? out.substr(0, 60) + "…" + out.substr(out.size() - 60) : out;
}

class PowerCuts : public ::testing::TestWithParam<Flow> {
 protected:
  void SetUp() override {
    reports_ = scratchDir("power-reports");
    report_ = reports_ + "\\report.txt";
    resetProduct();
  }
  void TearDown() override {
    sweepLinkTemps();
    resetProduct();
    removeTree(reports_);
  }
  std::string reports_, report_;
};

TEST_P(PowerCuts, EveryCutLeavesWholeFilesAndWhatTheNextRunRepairs) {
  const Flow flow = GetParam();
  const bool purge = flow == Flow::Purge;
  const std::string faults = testExe("Rolva-Setup-faults.exe");
  ScopedSetupExe faultsSetup(faults);
  const std::vector<unsigned char> uninstaller = readBytes(faults);
  const ULONGLONG t0 = GetTickCount64();

  // A whole run: its calls, and the program it puts in place.
  std::vector<Call> whole;
  std::vector<unsigned char> program;
  {
    sweepLinkTemps();
    FlowMachine m(flow);
    ASSERT_EQ(m.problems(), std::vector<std::string>{});
    const Outcome o = runWith(m.command(), m.cwd(), "", report_);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(m.check(what(flow), o.code), std::vector<std::string>{});
    whole = o.calls;
    program = readBytes(installs(flow) ? m.dir() + "\\Rolva.exe" : appExe());
  }
  ASSERT_FALSE(whole.empty());

  struct Found {
    std::string where;
    std::vector<std::string> faults;
  };
  std::vector<Found> found;
  int points = 0, skipped = 0, emptied = 0, asKilled = 0;
  std::string lastLostSet;
  bool completed = false;
  // N = 1, 2, ... and then the run's end (0): the power fails just after
  // its last call, before Windows writes what it left unflushed.
  for (int n = 1; n <= static_cast<int>(whole.size()) + 50 && !completed; n = n == 0 ? 1000000 : n + 1) {
    if (n >= 2 && n <= static_cast<int>(whole.size()) && whole[n - 1].call == whole[n - 2].call &&
        whole[n - 1].what == whole[n - 2].what) {
      ++skipped;
      continue;
    }
    for (const char* variant : {"", ":empty"}) {
      sweepLinkTemps();
      FlowMachine m(flow);
      ASSERT_EQ(m.problems(), std::vector<std::string>{}) << "the machine could not be built";
      const Files before = take(m.dir());
      const std::vector<unsigned char> logBefore = readBytes(logOf(m));
      const Outcome cut =
          runWith(m.command(), m.cwd(), "power:" + (n ? std::to_string(n) : std::string("end")) + variant, report_);
      const Call* hit = cut.hit();
      std::vector<std::string> faults;
      if (!hit && n == 0) {
        completed = true;
        found.push_back({"the run's end", {"the power did not fail at the run's end"}});
        break;
      }
      if (!hit) {
        faults = m.check(what(flow), cut.code);
        for (const std::string& d : leftOver(m, !installs(flow), purge)) faults.push_back(d);
        if (!faults.empty()) found.push_back({"whole run", faults});
        n = -1;  // the end comes next
        break;
      }
      if (n == 0) completed = true;
      if (*variant) ++emptied;
      else ++points;
      if (cut.code != cutExitCode) faults.push_back("the cut run exited " + std::to_string(cut.code));
      for (const std::string& d : damaged(before, take(m.dir()), program, uninstaller, m.dir()))
        faults.push_back("after the cut: " + d);
      if (!cut.tookAnything()) {
        // Nothing was taken back: the machine stands as a kill at this
        // point leaves it, which the kill points judge.
        ++asKilled;
        if (!faults.empty()) found.push_back({"power cut at call " + std::to_string(hit->n), faults});
        break;
      }
      const size_t cutLog = readBytes(logOf(m)).size() - logBefore.size();
      loseLogTail(logOf(m), logBefore.size());

      const std::string u = m.dir() + "\\uninstall.exe";
      m.markLog();
      m.snapshotProduct();
      Outcome again;
      if (installs(flow) || exists(u)) {
        again = runWith(m.command(), m.cwd(), "", report_);
        for (const std::string& f : m.check(what(flow), again.code)) faults.push_back("re-run: " + f);
      } else {
        waitNoInterpreter(interpreterWaitMs);
        for (const std::string& t : productTraces(m.dir())) faults.push_back("no uninstaller to run again, yet: " + t);
      }
      for (const std::string& d : leftOver(m, !installs(flow), purge)) faults.push_back("at the end: " + d);
      if (installs(flow))
        for (const std::string& name : list(m.dir()))
          if (name != "Rolva.exe" && name != "uninstall.exe") faults.push_back("at the end, in the folder: " + name);
      // The log: what stood before the cut run is unchanged, and every
      // line the later runs wrote starts a line of its own, after what the
      // cut left of the cut run's lines.
      const std::vector<unsigned char> logNow = readBytes(logOf(m));
      if (logNow.size() < logBefore.size() || !std::equal(logBefore.begin(), logBefore.end(), logNow.begin()))
        faults.push_back("the log's earlier lines changed");
      for (const std::string& line : laterLines(logNow, logBefore.size() + cutLog))
        if (line.empty() || line[0] < '0' || line[0] > '9') faults.push_back("log line not readable: " + printable(line));
      if (!faults.empty()) {
        std::string lost;
        for (const std::string& c : cut.cuts) lost += "; " + c;
        found.push_back({"power cut" + std::string(variant) + " at call " + std::to_string(hit->n) + " " + hit->call +
                             " " + hit->what + lost,
                         faults});
        std::cout << "  FAIL " << found.back().where << std::endl;
        for (const std::string& line : faults) std::cout << "      " << line << std::endl;
      }
      // Fresh files left empty rather than zeroed: once for each set of
      // files a cut takes data from.
      if (*variant) break;
      std::string lostSet;
      for (const std::string& c : cut.cuts)
        if (startsWith(c, "zeroed ")) {
          // By the file's own name, without the numbers a run gives it.
          for (char ch : c.substr(c.find_last_of('\\') + 1))
            if (ch < '0' || ch > '9') lostSet += ch;
          lostSet += "\n";
        }
      if (lostSet.empty() || lostSet == lastLostSet) break;
      lastLostSet = lostSet;
    }
  }
  EXPECT_TRUE(completed) << "no run completed";
  const ULONGLONG secs = (GetTickCount64() - t0) / 1000;
  std::cout << "power cuts, " << statecheck::flowName(flow) << ": " << whole.size() << " changing calls, " << points
            << " cut points (" << asKilled << " of them taking nothing back, as a kill; " << emptied
            << " also with fresh files left empty; " << skipped
            << " repeated calls skipped), " << found.size() << " failing, " << secs << " s" << std::endl;
  EXPECT_EQ(found.size(), 0u);
}

const Flow flows[] = {Flow::Install, Flow::Update, Flow::Uninstall, Flow::Purge};
std::string flowTestName(const ::testing::TestParamInfo<Flow>& info) {
  std::string s = statecheck::flowName(info.param);
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}
INSTANTIATE_TEST_SUITE_P(Flows, PowerCuts, ::testing::ValuesIn(flows), flowTestName);

}  // namespace
