#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/lumen/KtObj.h"
#include "platform/win/Export.h"

// Text conversions. Wide text is the library's own; UTF-8 is what goes on
// every wire, into JSON and into file-system paths. Invalid input never
// throws: bytes that are not UTF-8 and wide values that are not code points
// become U+FFFD.
namespace CodeConversion {

VDD_API std::string t2utf8(const std::wstring& text);
VDD_API std::wstring utf82t(const std::string& text);

// The "code page" forms: this platform's narrow encoding is UTF-8.
VDD_API std::string t2s(const std::wstring& text);
VDD_API std::wstring s2t(const std::string& text);

VDD_API std::wstring i2t(int32_t value);
VDD_API std::string i2s(int32_t value);
// Leading white space, an optional sign and decimal digits, as _wtoi reads
// them; anything else reads as 0, and values beyond 32 bits saturate.
VDD_API int32_t t2i(const std::wstring& text);
VDD_API int32_t s2i(const std::string& text);

// Splits `text` at every `separator`, dropping empty pieces. The output is
// replaced, not appended to. `trim` also strips white space around pieces.
VDD_API void Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& out,
                   bool trim = false);
VDD_API void Split(const std::wstring& text, const std::wstring& separator, std::list<std::wstring>& out,
                   bool trim = false);

// Percent-encodes the UTF-8 form of `text`. Unreserved characters stay; with
// `wholeUrl` the URL's own delimiters (":/?#[]@!$&'()*+,;=%") stay too, so a
// complete URL keeps its shape and only spaces and non-ASCII are encoded.
VDD_API std::wstring _tencodeurl(const std::wstring& text, bool wholeUrl = false);
// Appends key=value (value URL-encoded) with "?" or "&" as the URL needs.
VDD_API std::wstring UrlAddParam(const std::wstring& url, const std::wstring& key, const std::wstring& value);

// printf-style formatting over CKTOBJ arguments (see Logger.h for the
// mismatch rules). %s and %S both take narrow or wide text.
VDD_API std::wstring KtStrFormat(const wchar_t* format, const CKTOBJ& a1 = {}, const CKTOBJ& a2 = {},
                                 const CKTOBJ& a3 = {}, const CKTOBJ& a4 = {}, const CKTOBJ& a5 = {},
                                 const CKTOBJ& a6 = {}, const CKTOBJ& a7 = {}, const CKTOBJ& a8 = {},
                                 const CKTOBJ& a9 = {});
VDD_API std::string KtStrFormatA(const char* format, const CKTOBJ& a1 = {}, const CKTOBJ& a2 = {},
                                 const CKTOBJ& a3 = {}, const CKTOBJ& a4 = {}, const CKTOBJ& a5 = {},
                                 const CKTOBJ& a6 = {}, const CKTOBJ& a7 = {}, const CKTOBJ& a8 = {},
                                 const CKTOBJ& a9 = {});

}  // namespace CodeConversion
