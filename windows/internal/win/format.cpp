/*
 * Turns a format and an array of FormatArg into text, either as a plain string or as an Error.
 * formatArgs and errorfArgs both run formatParts, which walks the format once and hands appendArg
 * the next argument for each verb. For an Error, a PartList travels along and takes the offset and
 * length of each error text that is written unquoted. formatParts only appends to its output, so
 * an offset noted early stays right.
 */
#include "win/format.h"

#include <iterator>

#include "win/unicode.h"

namespace win {

namespace {

// digits is a minimum: it grows while higher bits remain, and stops at 8 because shifting a 32-bit
// value by 32 is undefined. With digits 2, 0x1b is written as 1b: the shift by 4 gives 1, the
// shift by 0 gives b.
void hex(std::string& out, const char* prefix, uint32_t v, int digits) {
  out += prefix;
  while (digits < 8 && (v >> (4 * digits))) ++digits;
  for (int i = digits - 1; i >= 0; --i) out.push_back("0123456789abcdef"[(v >> (4 * i)) & 15]);
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) hex(out, "\\x", c, 2);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: well-formed UTF-8 only (no surrogates, no
    // overlong forms); any other byte is written as \xNN.
    char32_t cp = 0;
    size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      hex(out, "\\x", c, 2);
      // Only this one byte is passed over, so a well-formed sequence right after a stray byte is
      // still read whole.
      ++i;
      continue;
    }
    if (isPrint(cp)) out.append(s.substr(i, n));
    else if (cp <= 0xFFFF) hex(out, "\\u", cp, 4);
    else hex(out, "\\U", cp, 8);
    i += n;
  }
  out.push_back('"');
}

// Where the texts of the errors among the arguments land in the output.
struct PartList {
  ErrorPart* parts;
  size_t capacity;
  size_t count = 0;
};

void appendArg(std::string& out, char verb, const FormatArg& a, PartList* parts = nullptr) {
  switch (a.kind) {
    case FormatArg::Text:
      if (verb == 'q') appendQuoted(out, a.text);
      else out.append(a.text);
      return;
    case FormatArg::Int: out += std::to_string(a.i); return;
    case FormatArg::UInt: out += std::to_string(a.u); return;
    case FormatArg::Bool: out += a.b ? "true" : "false"; return;
    case FormatArg::Err:
      if (verb == 'q') {
        // No place is noted here: escaping can change the length, and the error's own text might
        // then not stand in the output as it is.
        appendQuoted(out, a.err->text());
      } else {
        // Taken before the text goes in. For "open %s: %w" with "a" and an error reading "denied",
        // the part is offset 8, length 6.
        const size_t at = out.size();
        out += a.err->text();
        if (parts && *a.err && parts->count < parts->capacity)
          parts->parts[parts->count++] = {at, out.size() - at, *a.err};
      }
      return;
    case FormatArg::List:
      if (verb == 'q') {
        out.push_back('[');
        for (size_t k = 0; k < a.list->size(); ++k) {
          if (k) out.push_back(' ');
          appendQuoted(out, (*a.list)[k]);
        }
        out.push_back(']');
      } else {
        out.push_back('[');
        for (size_t k = 0; k < a.list->size(); ++k) {
          if (k) out.push_back(' ');
          out += (*a.list)[k];
        }
        out.push_back(']');
      }
      return;
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

namespace {

std::string formatParts(std::string_view fmt, const FormatArg* args, size_t n, PartList* parts) {
  std::string out;
  out.reserve(fmt.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A percent sign that ends the format has no verb and is written as itself.
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // Too few arguments do not fail: "%d" without one gives "%!d(MISSING)". Surplus arguments are
    // ignored.
    if (next >= n) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    appendArg(out, verb, args[next++], parts);
  }
  return out;
}

}  // namespace

std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t n) {
  return formatParts(fmt, args, n, nullptr);
}

Error errorfArgs(std::string_view fmt, const FormatArg* args, size_t n, const Error* cause) {
  // Every error written into the text stays known by its place, so that the
  // user's form of the text gives each one in its own words.
  ErrorPart found[8];
  // A ninth error still has its text written, but its place is not noted.
  PartList parts{found, std::size(found)};
  std::string text = formatParts(fmt, args, n, &parts);
  const bool wraps = cause && fmt.find("%w") != std::string_view::npos;
  return Error::Composed(std::move(text), wraps ? *cause : Error(), found, parts.count);
}

std::string zeroPadded(uint64_t v, int width) {
  std::string out = std::to_string(v);
  // Without the cast a negative width would compare as a huge unsigned number. A longer number is
  // never cut: width 3 turns 7 into "007" and leaves 1234.
  if (static_cast<int>(out.size()) < width) out.insert(0, width - out.size(), '0');
  return out;
}

}  // namespace win
