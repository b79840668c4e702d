// printf-style formatting over CKTOBJ arguments. Each conversion takes the
// next argument and prints it as well as its kind allows, so a format that
// does not match its arguments prints something sensible instead of reading
// memory it was not given.

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/lumen/CodeConversion.h"

int64_t CKTOBJ::AsSigned() const {
  switch (kind_) {
    case Kind::Signed: return signed_;
    // The cast keeps the bit pattern, so AsUnsigned can cast back without loss: 2^64 - 1 becomes
    // -1 here and 2^64 - 1 again there.
    case Kind::Unsigned: return static_cast<int64_t>(unsigned_);
    case Kind::Pointer: return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer_));
    default: return 0;
  }
}

namespace CodeConversion {
namespace {

using Args = std::array<const CKTOBJ*, 9>;

// One parsed conversion, without its length modifier. A width or precision of -1 means that none
// was given, which differs from 0: precision 0 cuts a text to nothing.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  wchar_t conversion = 0;
};

std::wstring TextOf(const CKTOBJ& arg) {
  switch (arg.kind()) {
    case CKTOBJ::Kind::Narrow: return utf82t(std::string(arg.narrow()));
    case CKTOBJ::Kind::Wide: return std::wstring(arg.wide());
    case CKTOBJ::Kind::None: return L"";
    case CKTOBJ::Kind::Unsigned: return std::to_wstring(arg.AsUnsigned());
    default: return std::to_wstring(arg.AsSigned());
  }
}

// Fills with spaces up to the width, on the right with the '-' flag and otherwise on the left; a
// longer text stays whole. "ab" at width 5 gets 3 spaces.
std::wstring Pad(std::wstring text, const Spec& spec) {
  if (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) {
    const size_t fill = static_cast<size_t>(spec.width) - text.size();
    if (spec.flags.find('-') != std::string::npos)
      text.append(fill, L' ');
    else
      text.insert(0, fill, L' ');
  }
  return text;
}

// Rebuilds a narrow format from the parsed parts and lets snprintf do most of the work. The length
// is set here to "ll" because integers are held in 64 bits, whatever modifier the caller wrote:
// "%08hx" with 255 runs as "%08llx" and gives "000000ff".
std::wstring FormatNumber(const CKTOBJ& arg, const Spec& spec) {
  std::string f = "%" + spec.flags;
  if (spec.width >= 0) f += std::to_string(spec.width);
  if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
  char buffer[1100];  // widths are capped at 1024
  switch (spec.conversion) {
    case L'd':
    case L'i':
      std::snprintf(buffer, sizeof buffer, (f + "lld").c_str(), static_cast<long long>(arg.AsSigned()));
      break;
    case L'c': {
      std::wstring one(1, static_cast<wchar_t>(arg.AsSigned()));
      return Pad(one, spec);
    }
    case L'p':
      std::snprintf(buffer, sizeof buffer, "%p", arg.pointer() ? arg.pointer() : reinterpret_cast<const void*>(arg.AsUnsigned()));
      break;
    // CKTOBJ has no floating-point kind, so the integer is converted: 3 under "%.2f" prints 3.00.
    case L'f': case L'F': case L'e': case L'E': case L'g': case L'G':
      std::snprintf(buffer, sizeof buffer, (f + static_cast<char>(spec.conversion)).c_str(),
                    static_cast<double>(arg.AsSigned()));
      break;
    default:  // u, x, X, o
      std::snprintf(buffer, sizeof buffer, (f + "ll" + static_cast<char>(spec.conversion)).c_str(),
                    static_cast<unsigned long long>(arg.AsUnsigned()));
      break;
  }
  return utf82t(buffer);
}

// A missing argument prints nothing, not even its padding. A text prints as text under any
// conversion, with the precision as its maximum length: "%.3d" with "abcdef" gives "abc".
std::wstring FormatOne(const CKTOBJ& arg, const Spec& spec) {
  if (arg.empty()) return L"";
  const bool textArg = arg.kind() == CKTOBJ::Kind::Narrow || arg.kind() == CKTOBJ::Kind::Wide;
  if (spec.conversion == L's' || spec.conversion == L'S' || textArg) {
    std::wstring text = TextOf(arg);
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) text.resize(spec.precision);
    return Pad(std::move(text), spec);
  }
  return FormatNumber(arg, spec);
}

bool IsLengthModifier(wchar_t c) { return c == L'h' || c == L'l' || c == L'L' || c == L'q' || c == L'j' || c == L'z' || c == L't' || c == L'I'; }

std::wstring Format(std::wstring_view format, const Args& args) {
  std::wstring out;
  size_t next = 0;
  // Hands out the arguments in order; after the ninth it gives null, which stands for a missing
  // one.
  auto take = [&]() -> const CKTOBJ* { return next < args.size() ? args[next++] : nullptr; };
  static const CKTOBJ kNothing;

  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == L'%') {
      out.push_back(L'%');
      ++i;
      continue;
    }
    Spec spec;
    size_t j = i + 1;
    while (j < format.size() && std::wstring_view(L"-+ #0").find(format[j]) != std::wstring_view::npos)
      spec.flags.push_back(static_cast<char>(format[j++]));
    // Reads a width or precision at j: either digits, or '*', which takes the next argument. A '*'
    // therefore uses up its argument before the value does: "%*d" with 6 and 42 prints 42 in 6
    // columns. Capping after every digit keeps the int from overflowing however many digits
    // follow.
    auto readNumber = [&](int& target) {
      if (j < format.size() && format[j] == L'*') {
        const CKTOBJ* a = take();
        target = a ? static_cast<int>(std::min<int64_t>(a->AsSigned(), 1024)) : -1;
        ++j;
        return;
      }
      int value = -1;
      while (j < format.size() && format[j] >= L'0' && format[j] <= L'9')
        value = std::min((value < 0 ? 0 : value) * 10 + (format[j++] - L'0'), 1024);
      target = value;
    };
    readNumber(spec.width);
    if (j < format.size() && format[j] == L'.') {
      ++j;
      readNumber(spec.precision);
      if (spec.precision < 0) spec.precision = 0;
    }
    while (j < format.size() && (IsLengthModifier(format[j]) || (format[j] >= L'0' && format[j] <= L'9'))) ++j;  // l, ll, I64 ...
    // The format ended inside a conversion, so the rest is printed as it stands: "50%" stays
    // "50%".
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    spec.conversion = format[j];
    if (std::wstring_view(L"diuxXocCsSpfFeEgG").find(spec.conversion) == std::wstring_view::npos) {
      out.append(format.substr(i, j - i + 1));  // not a conversion we know: print it as it stands
    } else {
      // The value is taken only for a known conversion, so an unknown one leaves it for the next.
      const CKTOBJ* arg = take();
      out += FormatOne(arg ? *arg : kNothing, spec);
    }
    i = j;
  }
  return out;
}

}  // namespace

std::wstring KtStrFormat(const wchar_t* format, const CKTOBJ& a1, const CKTOBJ& a2, const CKTOBJ& a3,
                         const CKTOBJ& a4, const CKTOBJ& a5, const CKTOBJ& a6, const CKTOBJ& a7, const CKTOBJ& a8,
                         const CKTOBJ& a9) {
  if (!format) return L"";
  return Format(format, {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9});
}

// Formats in wide text and converts the result to UTF-8, so widths and precisions count wide
// characters, not UTF-8 bytes.
std::string KtStrFormatA(const char* format, const CKTOBJ& a1, const CKTOBJ& a2, const CKTOBJ& a3, const CKTOBJ& a4,
                         const CKTOBJ& a5, const CKTOBJ& a6, const CKTOBJ& a7, const CKTOBJ& a8, const CKTOBJ& a9) {
  if (!format) return "";
  return t2utf8(Format(utf82t(format), {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9}));
}

}  // namespace CodeConversion
