// Text helpers shared by the request decoders and the colour names.
#pragma once

#include <string>
#include <string_view>

namespace bridge::base {

// Upper-cases UTF-8 text rune by rune with the simple Unicode mapping for ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic, including the mappings that land on ASCII (U+017F long s → S,
// U+0131 dotless i → I), so a name typed with them still finds its command. Bytes that are not
// valid UTF-8 are kept as they are.
std::string ToUpper(std::string_view text);

// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace bridge::base
