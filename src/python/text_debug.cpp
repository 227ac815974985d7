#include "python/text_debug.h"

#include <cstdio>

#include "python/binding/py_ref.h"

namespace nuv::python {
namespace {

// Decodes one code point of valid UTF-8 at `i` and advances `i`.
char32_t next_code_point(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    i += 1;
    return lead;
  }
  // Each branch needs all its continuation bytes in range; a sequence that runs past the end falls
  // through every check to the U+FFFD case, which jumps to the end and so stops the caller's loop.
  // Example: C3 A9 gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
  if (lead < 0xE0 && i + 1 < text.size()) {
    const char32_t c = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
    i += 2;
    return c;
  }
  if (lead < 0xF0 && i + 2 < text.size()) {
    const char32_t c = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
    i += 3;
    return c;
  }
  if (i + 3 < text.size()) {
    const char32_t c =
        ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
    i += 4;
    return c;
  }
  i = text.size();
  return 0xFFFD;
}

bool is_combining_mark(char32_t c) {
  // Cached after the first successful lookup. A failed import or attribute lookup leaves it null,
  // so the next call tries again, and meanwhile the character counts as no mark.
  static PyObject* category = nullptr;
  if (category == nullptr) {
    PyRef module = PyRef::steal(PyImport_ImportModule("unicodedata"));
    if (!module) {
      PyErr_Clear();
      return false;
    }
    category = PyObject_GetAttrString(module.get(), "category");
    if (category == nullptr) {
      PyErr_Clear();
      return false;
    }
  }
  PyRef character = PyRef::steal(PyUnicode_FromOrdinal(static_cast<int>(c)));
  if (!character) {
    PyErr_Clear();
    return false;
  }
  PyRef result = PyRef::steal(PyObject_CallOneArg(category, character.get()));
  const char* text = result ? PyUnicode_AsUTF8(result.get()) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  // The categories Mn, Mc and Me all begin with M.
  return text[0] == 'M';
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string debug_text(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = next_code_point(utf8, i);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    const bool printable = Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c));
    if (!printable || (c >= 0x80 && is_combining_mark(c))) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
      out += escape;
    } else {
      // Example: 0xE9 is below 0x800, so it becomes 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9
      // again.
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace nuv::python
