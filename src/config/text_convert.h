// Text conversions of the configuration layer. The recorder's narrow text is
// UTF-8 (the "ANSI code page" of a Linux system); DOM text is UTF-8 as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "contracts/wintypes.h"

namespace zeb::config {

// Code page numbers as the callers pass them.
inline constexpr UINT CP_ACP = 0;  // the system's narrow code page: UTF-8
inline constexpr UINT CP_UTF8 = 65001;

// Converts the NUL-terminated wide text src into dest (destSize bytes, NUL included)
// in the given code page. Returns dest, or null when dest or src is null, destSize
// is not positive, a character has no form in the code page, src holds an invalid
// code point, or the result does not fit. dest[0] is set to NUL before converting,
// so a failed conversion leaves an empty string (a null dest or src leaves dest as is).
// A destination of 2 x (length + 1) bytes, as sized for two-byte code pages, is too
// small for text of three-byte UTF-8 characters (Korean): use WideToNarrow there.
char* WideToMultiByte(char* dest, const wchar_t* src, int destSize, UINT codePage);

// WideToMultiByte into a string sized for any result; false (and out empty) when
// src is null or the conversion fails.
bool WideToNarrow(const wchar_t* src, std::string& out, UINT codePage = CP_ACP);

// The decimal value of text: optional blanks, an optional sign, then digits; text
// without leading digits gives 0. Values beyond the int range are clamped.
int DecimalValue(std::string_view text);

// text with every byte sequence that is not valid UTF-8, and every character that
// XML 1.0 does not allow (controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF), replaced by U+FFFD, so that a written file always loads again.
std::string ToXmlText(std::string_view text);

// Length of the valid UTF-8 sequence at the start of text, 0 when there is none
// (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t Utf8SequenceLength(std::string_view text);

}  // namespace zeb::config
