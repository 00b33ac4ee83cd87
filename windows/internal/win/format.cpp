#include "win/format.h"

#include <cstdio>

namespace win {

namespace {

// Is this code point printable as it stands in a quoted text?
bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls, no-break space
  if (c == 0xAD) return false;                // soft hyphen
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F)) return false;
  if (c >= 0x2028 && c <= 0x202F) return false;
  if (c >= 0x205F && c <= 0x206F) return false;
  if (c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  return true;
}

void hex(std::string& out, const char* prefix, uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, static_cast<unsigned>(v));
  out += buf;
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
    // Multi-byte sequence: strict UTF-8 (no surrogates, no overlongs).
    size_t n = 0;
    char32_t cp = 0;
    auto cont = [&](size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      n = 2, cp = ((c & 0x1Fu) << 6) | b(1);
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      n = 3, cp = ((c & 0x0Fu) << 12) | (b(1) << 6) | b(2);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) n = 0;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      n = 4, cp = ((c & 0x07u) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
      if (cp < 0x10000 || cp > 0x10FFFF) n = 0;
    }
    if (n == 0) {
      hex(out, "\\x", c, 2);
      ++i;
      continue;
    }
    if (printable(cp)) out.append(s.substr(i, n));
    else if (cp <= 0xFFFF) hex(out, "\\u", cp, 4);
    else hex(out, "\\U", cp, 8);
    i += n;
  }
  out.push_back('"');
}

void appendArg(std::string& out, char verb, const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Text:
      if (verb == 'q') appendQuoted(out, a.text);
      else out.append(a.text);
      return;
    case FormatArg::Int: out += std::to_string(a.i); return;
    case FormatArg::UInt: out += std::to_string(a.u); return;
    case FormatArg::Bool: out += a.b ? "true" : "false"; return;
    case FormatArg::Err:
      if (verb == 'q') appendQuoted(out, a.err->text());
      else out += a.err->text();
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

std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t n) {
  std::string out;
  out.reserve(fmt.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= n) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    appendArg(out, verb, args[next++]);
  }
  return out;
}

}  // namespace win
