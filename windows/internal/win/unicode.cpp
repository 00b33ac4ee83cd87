/*
 * Classifies, case-maps and compares Unicode text held as UTF-8. The string functions step through
 * their input with decodeUtf8, which returns a character's length or 0 for ill-formed bytes, and
 * pass each character to the single-character functions. Those answer ASCII directly where they
 * would otherwise need a table; other characters go through tables(), which unpacks the compact
 * byte streams once and shares the result between threads.
 */
#include "win/unicode.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "win/unicode_tables.h"

namespace win {

namespace {

using namespace unicode_tables;

// Reads a table's numbers in order.
struct Numbers {
  // Moves past each number read and has no end check, so callers must ask for exactly as many
  // numbers as the stream holds.
  const unsigned char* p;
  uint32_t next() {
    uint32_t v = 0;
    // Seven bits per byte, lowest first, with the high bit set on all but the last: 0xAC 0x02
    // gives 0x2C + (2 << 7) = 300.
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = *p++;
      v |= uint32_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  }
};

struct Range {
  uint32_t lo, hi;
};
// count characters from `from` on, stride apart, each mapped to itself plus
// delta.
struct CaseRun {
  uint32_t from;
  int32_t delta;
  uint32_t count, stride;
};

// The tables unpacked, once, on first use, onto the heap (a zero-filled
// static would be carried in the image's data).
struct Tables {
  Range print[printRangesCount];
  CaseRun lower[lowerRunsCount], fold[foldRunsCount];
};

void unpackRuns(const unsigned char* stream, CaseRun* runs, size_t n) {
  Numbers in{stream};
  uint32_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each start is stored as the distance from the previous run's start, not its end, so runs
    // must be read in order.
    from += in.next();
    const uint32_t zigzag = in.next();
    // Odd numbers are negative and even ones positive: 3 gives -2, 4 gives 2.
    const int32_t delta = zigzag & 1 ? -int32_t((zigzag + 1) / 2) : int32_t(zigzag / 2);
    const uint32_t count = in.next();
    runs[i] = {from, delta, count, in.next()};
  }
}

// Set once by unpackTables and never freed; read it through tables(), which makes sure it is
// filled.
Tables* unpacked;

BOOL CALLBACK unpackTables(INIT_ONCE*, void*, void**) {
  Tables* t = new Tables;
  Numbers in{printRanges};
  uint32_t next = 0;
  for (Range& r : t->print) {
    // Stored as the gap after the previous range, then the length less one: 32, 94 as the first
    // pair gives 32 to 126. The ranges thus come out ascending and disjoint, as isPrint's search
    // needs.
    r.lo = next + in.next();
    r.hi = r.lo + in.next();
    next = r.hi + 1;
  }
  unpackRuns(lowerRuns, t->lower, lowerRunsCount);
  unpackRuns(foldRuns, t->fold, foldRunsCount);
  unpacked = t;
  return TRUE;
}

// Once, whichever thread comes first (Windows' own once, not the C++ guard,
// which would bring the exception runtime into the image).
const Tables& tables() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, unpackTables, nullptr, nullptr);
  return *unpacked;
}

char32_t lookup(const CaseRun* runs, size_t n, char32_t c) {
  // The last run that starts at or before c.
  const CaseRun* it =
      std::upper_bound(runs, runs + n, uint32_t(c), [](uint32_t v, const CaseRun& r) { return v < r.from; });
  if (it == runs) return c;
  --it;
  const uint32_t off = uint32_t(c) - it->from;
  // Inside the span, a character between strides is left alone. With from 0x100, stride 2, count
  // 24 and delta 1, 0x102 becomes 0x103 while 0x101 stays. Stride must not be 0.
  if (off % it->stride || off / it->stride >= it->count) return c;
  return static_cast<char32_t>(int64_t(c) + it->delta);
}

}  // namespace

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const Range* begin = tables().print;
  const Range* end = begin + printRangesCount;
  // Finds the first range that does not end before c; c is printable only if that range has also
  // begun.
  const Range* it = std::lower_bound(begin, end, uint32_t(c), [](const Range& r, uint32_t v) { return r.hi < v; });
  return it != end && it->lo <= c;
}

char32_t toLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return lookup(tables().lower, lowerRunsCount, c);
}

char32_t fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return lookup(tables().fold, foldRunsCount, c);
}

// Needs i < s.size(), since the first byte is read unchecked. On 0 cp is left unset; lax lets
// three-byte surrogates through.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp, bool lax) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    if (c == 0xE0 && b(1) < 0xA0) return 0;              // overlong
    if (c == 0xED && b(1) >= 0xA0 && !lax) return 0;     // surrogate
    cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    cp = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    return 4;
  }
  return 0;
}

// Does not check cp: a surrogate is written as three bytes, and values above U+10FFFF are the
// caller's to keep out.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  // From the front: whole characters.
  while (b < e) {
    char32_t cp;
    size_t n = decodeUtf8(s, b, cp);
    if (n == 0 || !isSpace(cp)) break;
    b += n;
  }
  // From the back: find the start of the last character.
  while (e > b) {
    size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t n = decodeUtf8(s, start, cp);
    // The character must reach exactly to e. For "a" followed by a stray 0x80, start steps back to
    // "a" but n is 1, not 2, so trimming stops.
    if (n != e - start || !isSpace(cp)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      // Ill-formed bytes are copied unchanged, one at a time, so decoding resumes at the next
      // byte.
      out.push_back(s[i++]);
      continue;
    }
    appendUtf8(out, toLower(cp));
    i += n;
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, k = 0;
  while (i < a.size() && k < b.size()) {
    char32_t ca, cb;
    size_t na = decodeUtf8(a, i, ca), nb = decodeUtf8(b, k, cb);
    if (na == 0 || nb == 0) {
      // An ill-formed byte equals only the same byte.
      if (na != nb || a[i] != b[k]) return false;
      ++i, ++k;
      continue;
    }
    if (ca != cb && fold(ca) != fold(cb)) return false;
    // The indexes advance separately, as characters that fold alike may differ in encoded length.
    i += na, k += nb;
  }
  // Both must be used up, or a mere prefix would count as equal.
  return i == a.size() && k == b.size();
}

}  // namespace win
