// The shapes' names, the covering pass and the seeded sample.
#include <string>
#include <vector>

#include "shapes_dims.h"

namespace shapes {

namespace {

// Each table is indexed by its enum's integer value, both here and in uncovered(), so entries keep
// the enum's order and there is one for each value before count. A value added to an enum without
// its name would make the lookup read past the table's end or shift the names after it.
const char* const flowNames[] = {"install", "update", "uninstall", "purge"};
const char* const spotNames[] = {"folder", "parent", "Rolva.exe", "uninstall.exe", "start-link", "desktop-link",
                                 "local-data"};
const char* const standNames[] = {"ours", "missing", "user-file", "empty-folder", "folder", "folder-link",
                                  "hard-link", "read-only", "hidden"};
const char* const regNames[] = {"ours", "missing", "others-inside", "link-at-entry", "link-at-app-paths", "link-inside"};
const char* const knownNames[] = {"usual", "programs=desktop", "desktop=programs", "programs=install-folder",
                                  "programs=temp", "temp=install-folder", "programs-on-other-drive"};
const char* const wordNames[] = {"plain", "%USERNAME%", "!USERNAME!", "a^b&c", "non-BMP", "100%"};
const char* const tempNames[] = {"usual", "named", "relative", "no-folder", "unset"};
const char* const driveNames[] = {"same", "other"};
const char* const startNames[] = {"usual", "damaged", "nodesktop", "copy-beside", "copy-alone", "short-name",
                                  "distributed", "logoff"};

bool installKind(Flow f) { return f == Flow::Install || f == Flow::Update; }
bool installStart(Start s) { return s == Start::Damaged || s == Start::NoDesktop; }
// Defined by exclusion: a value newly added to Start counts as an uninstall start unless
// installStart() names it.
bool uninstallStart(Start s) { return s != Start::Usual && !installStart(s); }

template <typename E>
E pick(std::mt19937_64& rng, bool usualMostly = true) {
  const int n = static_cast<int>(E::count);
  // Value 0 is the usual one in the enums picked this way. It can also come from the second draw,
  // so for Drive it has a chance of 1/2 + 1/4 = 3/4.
  if (usualMostly && rng() % 2 == 0) return static_cast<E>(0);
  return static_cast<E>(rng() % n);
}

// Wraps round the enum: nth<Spot>(9) is 9 % 7 = 2, Program. The index must not be negative.
template <typename E>
E nth(int i) {
  return static_cast<E>(i % static_cast<int>(E::count));
}

// A start belongs to its flows: the flow follows the start.
void normalize(Shape& s) {
  // This comes before the update rule below, which must see the final flow: Purge with NoDesktop
  // becomes Update here, and with Reg::Missing then becomes Install.
  if (installStart(s.start) && !installKind(s.flow)) s.flow = s.flow == Flow::Uninstall ? Flow::Install : Flow::Update;
  if (uninstallStart(s.start) && installKind(s.flow)) s.flow = s.flow == Flow::Install ? Flow::Uninstall : Flow::Purge;
  // An update without our registration is a first install elsewhere (the
  // default folder): it runs as one, with its folder given.
  if (s.flow == Flow::Update && s.start != Start::Damaged && (s.reg == Reg::Missing || s.reg == Reg::LinkAtEntry))
    s.flow = Flow::Install;
  // With nothing installed there is no registration either.
  if (s.start == Start::CopyAlone) s.reg = Reg::Missing;
  // The session ends after an uninstall of a whole installation.
  if (s.start == Start::Logoff) {
    s.reg = Reg::Ours;
    if (s.temp != Temp::Named) s.temp = Temp::Usual;
    // This may leave the shape with no plants at all, as it does for shape 7 of the covering list.
    std::erase_if(s.plants, [](const Plant& p) {
      return p.spot == Spot::Folder || p.spot == Spot::Parent || p.spot == Spot::Uninstaller;
    });
  }
}

}  // namespace

std::string describe(const Shape& s) {
  std::string out = std::string("flow=") + flowNames[int(s.flow)] + " start=" + startNames[int(s.start)];
  if (s.drive == Drive::Other) out += " drive=other";
  out += std::string(" dir-word=") + wordNames[int(s.dirWord)];
  out += std::string(" temp=") + tempNames[int(s.temp)];
  if (s.temp == Temp::Named) out += std::string("(") + wordNames[int(s.tempWord)] + ")";
  out += std::string(" known=") + knownNames[int(s.known)] + " reg=" + regNames[int(s.reg)] + " at=[";
  for (size_t i = 0; i < s.plants.size(); ++i)
    out += std::string(i ? ", " : "") + spotNames[int(s.plants[i].spot)] + ":" + standNames[int(s.plants[i].stand)];
  return out + "]";
}

std::vector<Shape> coveringShapes() {
  // Ten shapes give each dimension's values in turn (the largest has nine;
  // the temporary folder's four values and its six words take ten); a
  // second plant pairs other values with them.
  std::vector<Shape> out;
  const Temp plainTemps[] = {Temp::Usual, Temp::Relative, Temp::NoFolder, Temp::Unset};
  for (int i = 0; i < 10; ++i) {
    Shape s;
    s.flow = nth<Flow>(i);
    s.start = nth<Start>(i);
    // Shape 7 starts with Logoff and loses both plants (Folder and Uninstaller) in normalize().
    // Its ReadOnly still occurs as the second plant of shape 3 (3 + 4 = 7), and its UserFile as
    // the first of shape 2.
    s.plants = {{nth<Spot>(i), nth<Stand>(i)}, {nth<Spot>(i + 3), nth<Stand>(i + 4)}};
    // Shape 4 draws Ours but CopyAlone turns it into Missing; shape 7 draws LinkAtEntry but Logoff
    // turns it into Ours. So Ours is covered by shape 7 and LinkAtEntry by shape 1, whose Damaged
    // start keeps it an update.
    s.reg = nth<Reg>(i + 2);  // (the uninstaller alone and the session's end take their own)
    s.known = nth<Known>(i);
    s.dirWord = nth<Word>(i);
    s.temp = i < 4 ? plainTemps[i] : Temp::Named;
    s.tempWord = nth<Word>(i < 4 ? 0 : i - 4);
    s.drive = nth<Drive>(i);
    normalize(s);
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> uncovered(const std::vector<Shape>& shapes) {
  std::vector<std::string> out;
  // Tries each value of one dimension against the whole list through the predicate has. The shapes
  // are judged as they stand after normalize(), so a plant or registry state it took away does not
  // count.
  auto need = [&](const char* dim, const char* const* names, int count, auto has) {
    for (int v = 0; v < count; ++v) {
      bool seen = false;
      for (const Shape& s : shapes) seen = seen || has(s, v);
      if (!seen) out.push_back(std::string(dim) + "=" + names[v]);
    }
  };
  need("flow", flowNames, int(Flow::count), [](const Shape& s, int v) { return int(s.flow) == v; });
  need("start", startNames, int(Start::count), [](const Shape& s, int v) { return int(s.start) == v; });
  need("reg", regNames, int(Reg::count), [](const Shape& s, int v) { return int(s.reg) == v; });
  need("known", knownNames, int(Known::count), [](const Shape& s, int v) { return int(s.known) == v; });
  need("dir-word", wordNames, int(Word::count), [](const Shape& s, int v) { return int(s.dirWord) == v; });
  need("temp", tempNames, int(Temp::count), [](const Shape& s, int v) { return int(s.temp) == v; });
  // The word counts just where the temporary folder is Named; shapes 0 to 3 of the covering list
  // carry Plain without covering it.
  need("temp-word", wordNames, int(Word::count),
       [](const Shape& s, int v) { return s.temp == Temp::Named && int(s.tempWord) == v; });
  need("drive", driveNames, int(Drive::count), [](const Shape& s, int v) { return int(s.drive) == v; });
  need("at", spotNames, int(Spot::count), [](const Shape& s, int v) {
    for (const Plant& p : s.plants)
      if (int(p.spot) == v) return true;
    return false;
  });
  need("stand", standNames, int(Stand::count), [](const Shape& s, int v) {
    for (const Plant& p : s.plants)
      if (int(p.stand) == v) return true;
    return false;
  });
  return out;
}

// The order of the picks is part of what a seed means: each takes one or two draws from rng, so
// moving, adding or dropping one changes this shape and those after it for the same seed.
Shape randomShape(std::mt19937_64& rng) {
  Shape s;
  s.flow = pick<Flow>(rng, false);
  s.start = pick<Start>(rng);
  const int plants = static_cast<int>(rng() % 3);
  // The braces make the spot's draw come before the stand's; as plain function arguments their
  // order would be unspecified. Both plants may fall on the same spot.
  for (int i = 0; i < plants; ++i) s.plants.push_back({pick<Spot>(rng, false), pick<Stand>(rng, false)});
  s.reg = pick<Reg>(rng);
  s.known = pick<Known>(rng);
  s.dirWord = pick<Word>(rng);
  s.temp = pick<Temp>(rng);
  // Drawn even when temp is not Named; describe() then leaves it out.
  s.tempWord = pick<Word>(rng, false);
  s.drive = pick<Drive>(rng);
  normalize(s);
  return s;
}

}  // namespace shapes
