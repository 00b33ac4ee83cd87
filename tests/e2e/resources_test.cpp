// The setup executable's resources are exactly the icon group, the version
// block and the manifest, all in language 1033, with the listed contents.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "testutil.h"
#include "win/utf16.h"

namespace {

// Maps the setup as data, so none of its code runs and its imports are not resolved; the handle
// serves only resource lookups. The handle has one owner for the life of the scope, so pass the
// object by reference or hand out `h`, never a copy. A failed load leaves `h` null, which each
// test asserts on before using it.
struct Module {
  HMODULE h;
  explicit Module(const std::string& path)
      : h(LoadLibraryExW(win::Utf16(path), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Module() {
    if (h) FreeLibrary(h);
  }
  // Asks for language 1033 explicitly. A resource that is not found gives an empty string, hence
  // the emptiness checks in the tests. The size is passed along because the data holds zero bytes,
  // and the result is a copy that does not depend on the mapping.
  std::string bytes(LPCWSTR type, int id) const {
    HRSRC r = FindResourceExW(h, type, MAKEINTRESOURCEW(id), 1033);
    if (!r) return {};
    auto* p = static_cast<const char*>(LockResource(LoadResource(h, r)));
    return std::string(p, SizeofResource(h, r));
  }
};

// type -> name -> languages; names and types as numbers, or "name" strings.
using Tree = std::map<std::string, std::map<std::string, std::vector<WORD>>>;

// Quotes keep the two kinds of name apart: the number 1 becomes 1, while a resource named with the
// text "1" keeps its quotes and cannot pass for it.
std::string resName(LPCWSTR n) {
  return IS_INTRESOURCE(n) ? std::to_string(reinterpret_cast<uintptr_t>(n)) : "\"" + win::fromUtf16(n) + "\"";
}

// Walks types, names and languages in three nested callbacks. They capture nothing, as the API
// takes plain function pointers, so the state travels through the LONG_PTR argument. The
// enumeration finishes before each call returns, which is why a context on the stack is enough.
Tree enumerate(HMODULE h) {
  struct Ctx {
    Tree tree;
    std::string type, name;
  } ctx;
  EnumResourceTypesW(
      h,
      [](HMODULE m, LPWSTR type, LONG_PTR p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        c->type = resName(type);
        // Indexing creates the entry, so a type shows up in the tree even if no name follows; the
        // line for names below does the same for a name without languages.
        c->tree[c->type];
        EnumResourceNamesW(
            m, type,
            [](HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR p) -> BOOL {
              auto* c = reinterpret_cast<Ctx*>(p);
              c->name = resName(name);
              c->tree[c->type][c->name];
              EnumResourceLanguagesW(
                  m, type, name,
                  [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR p) -> BOOL {
                    auto* c = reinterpret_cast<Ctx*>(p);
                    c->tree[c->type][c->name].push_back(lang);
                    // TRUE asks for the next item; FALSE would end the enumeration early and hide
                    // extra entries from the comparison.
                    return TRUE;
                  },
                  p);
              return TRUE;
            },
            p);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&ctx));
  return ctx.tree;
}

// Copies with memcpy because the offsets need not be aligned for T. A read that would pass the end
// gives zero instead: a DWORD at offset 10 of 12 bytes is 0, which then fails the caller's
// comparison or ends its loop.
template <class T>
T at(const std::string& b, size_t off) {
  T v{};
  if (off + sizeof(T) <= b.size()) memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

// One node of a version block: key, value bytes, children.
struct VerNode {
  std::string key;
  WORD type = 0;
  std::string value;
  std::vector<VerNode> children;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
size_t align4(size_t x) { return (x + 3) & ~size_t(3); }

// Reads the node at `off` and, recursively, its children. `end` receives the node's end without
// padding, which the caller aligns to find the next sibling. Offsets count from the start of the
// whole block, since padding is relative to that. For the root, the 15-character key starts at 6
// and its terminator is at 36, so the value starts at align4(38) = 40; its 52 bytes put the first
// child at 92.
VerNode parseVer(const std::string& b, size_t off, size_t& end) {
  VerNode n;
  WORD len = at<WORD>(b, off), valueLen = at<WORD>(b, off + 2);
  n.type = at<WORD>(b, off + 4);
  end = off + len;
  size_t p = off + 6;
  std::wstring key;
  while (p + 1 < b.size() && at<wchar_t>(b, p)) key.push_back(at<wchar_t>(b, p)), p += 2;
  n.key = win::fromUtf16(key);
  // `p` stands on the key's terminating zero here; the 2 steps over it before the padding.
  p = align4(p + 2);
  size_t valueBytes = n.type == 1 ? valueLen * 2u : valueLen;  // text values count UTF-16 units
  // The declared length is cut at the node's end, so a value cannot take in bytes of the next
  // sibling.
  n.value = b.substr(p, std::min(valueBytes, end - p));
  p = align4(p + valueBytes);
  // Six bytes are the three header words; less than that left over is padding, not a child.
  while (p + 6 <= end) {
    size_t childEnd;
    n.children.push_back(parseVer(b, p, childEnd));
    // A child of length zero ends where it starts, and without this check the loop would read it
    // forever.
    if (childEnd <= p) break;
    p = align4(childEnd);
  }
  return n;
}

// The stored text may carry its terminating zero and more; these are dropped so that it compares
// equal to a plain literal.
std::string textValue(const VerNode& n) {
  std::wstring w(reinterpret_cast<const wchar_t*>(n.value.data()), n.value.size() / 2);
  while (!w.empty() && w.back() == 0) w.pop_back();
  return win::fromUtf16(w);
}

// The start tags of an XML text: name, attributes and the text right after.
struct Element {
  std::string name, text;
  std::map<std::string, std::string> attrs;
};

// Matches only where a letter follows the angle bracket, so end tags, the XML declaration and
// comment openers are passed over. Attributes must be in double quotes, and a namespace prefix
// stays part of the name. The text runs to the next angle bracket, or to the end of the input if
// there is none.
std::vector<Element> elements(const std::string& xml) {
  std::vector<Element> out;
  static const std::regex tag(R"(<([A-Za-z][\w:.-]*)((?:\s+[\w:.-]+\s*=\s*"[^"]*")*)\s*/?>)");
  static const std::regex attr(R"(([\w:.-]+)\s*=\s*"([^"]*)\")");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
    Element e;
    e.name = (*it)[1];
    // A named copy, because the attribute iterator below keeps pointing into this string while it
    // runs.
    std::string attrs = (*it)[2];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr); a != std::sregex_iterator(); ++a)
      e.attrs[(*a)[1]] = (*a)[2];
    size_t after = it->position() + it->length();
    e.text = xml.substr(after, xml.find('<', after) - after);
    out.push_back(e);
  }
  return out;
}

// Keeps document order, which the manifest test relies on when it indexes the two assemblyIdentity
// elements.
std::vector<Element> named(const std::vector<Element>& all, const std::string& name) {
  std::vector<Element> out;
  for (const auto& e : all)
    if (e.name == name) out.push_back(e);
  return out;
}

}  // namespace

TEST(SetupResources, ExactlyTheThreeEntries) {
  Module m(testutil::setupExe());
  ASSERT_NE(m.h, nullptr);
  Tree want;
  for (int i = 1; i <= 8; ++i) want["3"][std::to_string(i)] = {1033};  // RT_ICON
  want["14"]["1"] = {1033};                                           // RT_GROUP_ICON
  want["16"]["1"] = {1033};                                           // RT_VERSION
  want["24"]["1"] = {1033};                                           // RT_MANIFEST
  // Whole trees are compared, so an additional type, name or language fails just as a missing one
  // does.
  EXPECT_EQ(enumerate(m.h), want);
}

TEST(SetupResources, IconGroup) {
  Module m(testutil::setupExe());
  ASSERT_NE(m.h, nullptr);
  std::string g = m.bytes(RT_GROUP_ICON, 1);
  // A 6-byte header and eight entries of 14 bytes, 118 in all; the last entry therefore starts at
  // 6 + 14 * 7 = 104.
  ASSERT_EQ(g.size(), 6u + 8 * 14);
  EXPECT_EQ(at<WORD>(g, 0), 0);
  EXPECT_EQ(at<WORD>(g, 2), 1);  // icons
  ASSERT_EQ(at<WORD>(g, 4), 8);
  const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
  for (int i = 0; i < 8; ++i) {
    size_t e = 6 + 14 * i;
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(at<BYTE>(g, e), sizes[i] % 256);      // width, 0 for 256
    EXPECT_EQ(at<BYTE>(g, e + 1), sizes[i] % 256);  // height
    EXPECT_EQ(at<WORD>(g, e + 4), 1);                // planes
    EXPECT_EQ(at<WORD>(g, e + 6), 32);               // bits per pixel
    EXPECT_EQ(at<WORD>(g, e + 12), i + 1);           // icon resource id
    std::string img = m.bytes(RT_ICON, i + 1);
    ASSERT_FALSE(img.empty());
    // The directory entry repeats the image's byte count, so the two have to change together.
    EXPECT_EQ(at<DWORD>(g, e + 8), img.size());
    // Every size is a PNG image (a bitmap would lie in the file uncompressed).
    ASSERT_EQ(img.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(img.substr(12, 4), "IHDR");
    // PNG stores numbers with the high byte first: width 16 lies as 00 00 00 10, reads here as
    // 0x10000000, and is 16 after the swap. The 8-byte signature, chunk length and chunk type put
    // the width at offset 16.
    EXPECT_EQ(_byteswap_ulong(at<DWORD>(img, 16)), DWORD(sizes[i]));
    EXPECT_EQ(_byteswap_ulong(at<DWORD>(img, 20)), DWORD(sizes[i]));
    EXPECT_EQ(at<BYTE>(img, 24), 8);  // 8 bits per channel,
    EXPECT_EQ(at<BYTE>(img, 25), 6);  // RGBA: 32 bits per pixel
    // ...that the system decodes into an icon of that size.
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(img.data()), DWORD(img.size()), TRUE,
                                          0x00030000, sizes[i], sizes[i], 0);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    EXPECT_TRUE(GetObjectW(info.hbmColor, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, sizes[i]);
    EXPECT_EQ(bm.bmHeight, sizes[i]);
    // GetIconInfo hands out bitmaps of its own that the caller must delete; DestroyIcon does not
    // free them.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  // Windows takes the group as the file's icon.
  EXPECT_EQ(ExtractIconExW(win::Utf16(testutil::setupExe()), -1, nullptr, nullptr, 0), 1u);
}

TEST(SetupResources, VersionBlock) {
  Module m(testutil::setupExe());
  ASSERT_NE(m.h, nullptr);
  std::string b = m.bytes(RT_VERSION, 1);
  ASSERT_FALSE(b.empty());
  size_t end;
  VerNode root = parseVer(b, 0, end);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
  auto fixed = at<VS_FIXEDFILEINFO>(root.value, 0);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // The high word is the major number and the low word the minor, so this is 1.0; the zero in LS
  // makes it 1.0.0.0.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, DWORD(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, DWORD(VFT_APP));
  EXPECT_EQ(fixed.dwFileSubtype, 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VerNode& sfi = root.children[0];
  EXPECT_EQ(sfi.key, "StringFileInfo");
  ASSERT_EQ(sfi.children.size(), 1u);
  // Language 0x0419 and code page 0x04B0 (1200) as hex text; the Translation value below must name
  // the same pair. This is the language of the strings, separate from 1033, under which the
  // resource itself is filed.
  EXPECT_EQ(sfi.children[0].key, "041904B0");
  std::map<std::string, std::string> strings;
  for (const VerNode& s : sfi.children[0].children) {
    EXPECT_EQ(s.type, 1) << s.key;
    strings[s.key] = textValue(s);
  }
  ASSERT_TRUE(strings.count("LegalCopyright"));
  EXPECT_FALSE(strings["LegalCopyright"].empty());
  strings.erase("LegalCopyright");
  const std::map<std::string, std::string> want = {
      {"CompanyName", "Rolva"},          {"FileDescription", "Установка Rolva"},
      {"FileVersion", "1.0.0"},          {"InternalName", "Rolva-Setup"},
      {"OriginalFilename", "Rolva-Setup.exe"}, {"ProductName", "Rolva"},
      {"ProductVersion", "1.0.0"},
  };
  EXPECT_EQ(strings, want);

  const VerNode& vfi = root.children[1];
  EXPECT_EQ(vfi.key, "VarFileInfo");
  ASSERT_EQ(vfi.children.size(), 1u);
  EXPECT_EQ(vfi.children[0].key, "Translation");
  EXPECT_EQ(vfi.children[0].value, std::string("\x19\x04\xB0\x04", 4));  // 0x0419, code page 1200
}

TEST(SetupResources, Manifest) {
  Module m(testutil::setupExe());
  ASSERT_NE(m.h, nullptr);
  std::string xml = m.bytes(RT_MANIFEST, 1);
  ASSERT_FALSE(xml.empty());
  // Searching backwards from position 0 can match only at the very start, so anything before the
  // declaration fails.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << "UTF-8 text without a byte-order mark";
  auto all = elements(xml);
  using Attrs = std::map<std::string, std::string>;

  auto ids = named(all, "assemblyIdentity");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].attrs, (Attrs{{"type", "win32"}, {"name", "Rolva.Setup"}, {"version", "1.0.0.0"},
                                 {"processorArchitecture", "amd64"}}));
  EXPECT_EQ(ids[1].attrs, (Attrs{{"type", "win32"},
                                 {"name", "Microsoft.Windows.Common-Controls"},
                                 {"version", "6.0.0.0"},
                                 {"processorArchitecture", "*"},
                                 {"publicKeyToken", "6595b64144ccf1df"},
                                 {"language", "*"}}));
  ASSERT_EQ(named(all, "dependentAssembly").size(), 1u);
  ASSERT_EQ(named(all, "description").size(), 1u);
  EXPECT_EQ(named(all, "description")[0].text, "Rolva.Setup");

  auto level = named(all, "requestedExecutionLevel");
  ASSERT_EQ(level.size(), 1u);
  // With asInvoker the setup runs with the rights of whoever starts it and brings up no elevation
  // prompt.
  EXPECT_EQ(level[0].attrs, (Attrs{{"level", "asInvoker"}, {"uiAccess", "false"}}));

  auto os = named(all, "supportedOS");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_EQ(os[0].attrs, (Attrs{{"Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}}));

  struct Setting {
    const char* name;
    const char* ns;
    const char* text;
  };
  // Each setting is tied to its own namespace: dpiAware to the 2005 one, the other two to 2016.
  // The text is compared exactly, so spaces or line breaks inside the element would fail.
  for (const Setting& s : {Setting{"dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings", "true/pm"},
                           Setting{"dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                   "PerMonitorV2, PerMonitor"},
                           Setting{"longPathAware", "http://schemas.microsoft.com/SMI/2016/WindowsSettings", "true"}}) {
    auto e = named(all, s.name);
    ASSERT_EQ(e.size(), 1u) << s.name;
    EXPECT_EQ(e[0].attrs, (Attrs{{"xmlns", s.ns}})) << s.name;
    EXPECT_EQ(e[0].text, s.text) << s.name;
  }
  auto trust = named(all, "trustInfo");
  ASSERT_EQ(trust.size(), 1u);
  // Indexing a missing attribute yields an empty string, so its absence shows as a failed
  // comparison.
  EXPECT_EQ(trust[0].attrs["xmlns"], "urn:schemas-microsoft-com:asm.v3");
  auto compat = named(all, "compatibility");
  ASSERT_EQ(compat.size(), 1u);
  EXPECT_EQ(compat[0].attrs["xmlns"], "urn:schemas-microsoft-com:compatibility.v1");
}
