#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/Export.h"

// One argument of a printf-style record: an integer, a narrow (UTF-8) or wide
// text, a pointer, or nothing. It only views texts, so it lives no longer than
// the call it is an argument of.
class VDD_API CKTOBJ {
 public:
  enum class Kind { None, Signed, Unsigned, Narrow, Wide, Pointer };

  CKTOBJ() = default;
  CKTOBJ(int v) : kind_(Kind::Signed), signed_(v) {}
  CKTOBJ(long v) : kind_(Kind::Signed), signed_(v) {}
  CKTOBJ(long long v) : kind_(Kind::Signed), signed_(v) {}
  CKTOBJ(unsigned v) : kind_(Kind::Unsigned), unsigned_(v) {}
  CKTOBJ(unsigned long v) : kind_(Kind::Unsigned), unsigned_(v) {}
  CKTOBJ(unsigned long long v) : kind_(Kind::Unsigned), unsigned_(v) {}
  CKTOBJ(bool v) : kind_(Kind::Signed), signed_(v ? 1 : 0) {}
  CKTOBJ(const char* s) : kind_(s ? Kind::Narrow : Kind::None), narrow_(s ? s : "") {}
  CKTOBJ(const std::string& s) : kind_(Kind::Narrow), narrow_(s) {}
  CKTOBJ(std::string_view s) : kind_(Kind::Narrow), narrow_(s) {}
  CKTOBJ(const wchar_t* s) : kind_(s ? Kind::Wide : Kind::None), wide_(s ? s : L"") {}
  CKTOBJ(const std::wstring& s) : kind_(Kind::Wide), wide_(s) {}
  CKTOBJ(std::wstring_view s) : kind_(Kind::Wide), wide_(s) {}
  CKTOBJ(const void* p) : kind_(Kind::Pointer), pointer_(p) {}

  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::None; }
  // The value read as an integer: texts read as 0, pointers as their address.
  int64_t AsSigned() const;
  uint64_t AsUnsigned() const { return static_cast<uint64_t>(AsSigned()); }
  std::string_view narrow() const { return narrow_; }
  std::wstring_view wide() const { return wide_; }
  const void* pointer() const { return pointer_; }

 private:
  Kind kind_ = Kind::None;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  std::string_view narrow_;
  std::wstring_view wide_;
  const void* pointer_ = nullptr;
};
