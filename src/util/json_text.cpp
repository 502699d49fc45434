/*
 * Writes JSON values as pure ASCII text, indented for files or on one line for the API, and parses
 * text back. A Writer walks the value recursively and appends to a single buffer, which it either
 * returns whole or hands over in pieces. Parsing checks the nesting depth before the library
 * builds anything and reports failure as nullopt, while writing a value nested too deeply throws.
 */
#include "util/json_text.hpp"

#include "util/utf8_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lumetra::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable ASCII other than the quote and the backslash: written as it is.
constexpr auto kPlain = [] {
  // Entries start out false, so control characters, 0x7F and all bytes from 0x80 up take the
  // escaping path.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x7F; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

bool is_plain(unsigned char c) { return kPlain[c]; }

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i.
// A malformed sequence yields U+FFFD and consumes one byte, so text never breaks the output.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  char32_t cp = 0xFFFD;
  const std::size_t length = utf8_sequence_length(text, i, &cp);
  i += length ? length : 1;
  return length ? cp : 0xFFFD;
}

// Python's float repr: shortest round-trip digits, fixed notation for exponents -4..15,
// otherwise scientific with a signed exponent of at least two digits.
void append_float(std::string& out, double value) {
  // NaN and infinities have no JSON form our reader accepts back; writing them would turn a
  // saved document into one that loads as defaults, so they are written as null
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  // 1234.5 becomes "1.2345e+03", which the code below splits into the digits 12345 and the
  // exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  const auto epos = sci.find('e');
  std::string_view mantissa = sci.substr(0, epos);
  const int exponent = std::stoi(std::string(sci.substr(epos + 1)));
  std::string digits;
  bool negative = false;
  for (char c : mantissa) {
    if (c == '-') negative = true;
    else if (c != '.') digits += c;
  }
  if (negative) out += '-';
  if (exponent >= -4 && exponent < 16) {
    // For 1234.5 point is 4, giving "1234" and "5" around the dot. For 0.00125 it is -2, so two
    // zeros go between "0." and the digits 125.
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      // 1500.0 has the digits 15 and point 4: two zeros fill it up, and the ".0" keeps it a float
      // when read back.
      out.append(point - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, point);
      out += '.';
      out += digits.substr(point);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char exp[16];
  std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += exp;
}

// Built by position as {out, indent}, so the order of these two fields matters. With put set, out
// holds only the text not yet handed over.
struct Writer {
  std::string out;
  int indent;  // < 0: compact API form
  int depth = 0;
  // when set, out is handed over whenever it has grown past a piece
  const std::function<void(std::string_view)>* put = nullptr;
  static constexpr std::size_t kPiece = 256 * 1024;

  // Indents by the current depth, so depth has to be changed before the call: up before the first
  // item, down before the closing bracket.
  void newline() {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
  }

  void write(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: out.append("null", 4); break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
      case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
      case Json::value_t::number_float: append_float(out, v.get<double>()); break;
      case Json::value_t::string: append_quoted(out, v.get_ref<const std::string&>()); break;
      case Json::value_t::array: write_array(v); break;
      case Json::value_t::object: write_object(v); break;
      // Binary and discarded values have no JSON text.
      default: out.append("null", 4); break;
    }
  }

  template <class Range, class Item>
  void write_container(const Range& items, char open, char close, Item item) {
    // Bounds the recursion, since each nested container adds stack frames. Even an empty container
    // counts. Pieces already given to put are not taken back when this throws.
    if (static_cast<std::size_t>(depth) >= kMaxWriteDepth)
      throw std::length_error("JSON value nested too deeply to write");
    out += open;
    if (items.empty()) {
      out += close;
      return;
    }
    ++depth;
    bool first = true;
    for (const auto& entry : items) {
      // Takes both characters of ", " in the compact form but only the comma when indented, as a
      // line break follows.
      if (!first) out.append(", ", indent < 0 ? 2 : 1);
      first = false;
      if (indent >= 0) newline();
      item(entry);
      // Checked after each item at every level, so a single long string can make a piece larger
      // than kPiece. The view given to put is valid only during the call, because out is cleared
      // and reused.
      if (put && out.size() >= kPiece) {
        (*put)(out);
        out.clear();
      }
    }
    --depth;
    if (indent >= 0) newline();
    out += close;
  }

  void write_array(const Json& v) {
    write_container(v.get_ref<const Json::array_t&>(), '[', ']',
                    [&](const Json& item) { write(item); });
  }

  void write_object(const Json& v) {
    write_container(v.get_ref<const Json::object_t&>(), '{', '}', [&](const auto& entry) {
      append_quoted(out, entry.first);
      out.append(": ", 2);
      write(entry.second);
    });
  }
};

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // plain printable ASCII goes out in one piece
    std::size_t run = i;
    while (run < text.size() && is_plain(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    const char32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
}

std::string dumps_file(const Json& value) {
  Writer w{{}, 2};
  w.write(value);
  // A member is not moved implicitly on return, so without std::move the whole text would be
  // copied.
  return std::move(w.out);
}

// The pieces joined in order equal the text of dumps_file, without holding all of it in memory at
// once.
void dump_file_pieces(const Json& value, const std::function<void(std::string_view)>& put) {
  Writer w{{}, 2};
  w.put = &put;
  w.write(value);
  if (!w.out.empty()) put(w.out);
}

std::string dumps_api(const Json& value) {
  Writer w{{}, -1};
  w.write(value);
  return std::move(w.out);
}

void append_api(std::string& out, const Json& value) {
  // The buffer moves into the Writer and back, so the new text lands behind the existing content
  // without copying it.
  Writer w{std::move(out), -1};
  w.write(value);
  out = std::move(w.out);
}

// Counts brackets only. Whether they match or the text is valid JSON is left to the parser, and
// brackets inside strings are skipped.
bool within_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '"') {
      // skip the string: a backslash escapes the next byte
      for (++i; i < size && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 condition keeps a stray closing bracket from wrapping the unsigned counter
      // around.
      --depth;
    }
  }
  return true;
}

std::optional<Json> parse(std::string_view text) {
  if (!within_depth(text)) return std::nullopt;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parse_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  // An empty file leaves buf empty, and parse then gives nullopt.
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse(buf.str());
}

}  // namespace lumetra::util
