#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tvx
{
/** Decodes base64 with the standard alphabet ('+', '/') or, when urlSafe is true, the URL
    alphabet ('-', '_'); the two are exclusive. '=' is skipped wherever it stands, and so are
    blanks, CR and LF, so wrapped and padded texts decode alike; leftover bits (fewer than 8)
    are dropped. Any other character makes the whole result empty, as does a text without a
    single full byte. */
std::vector<std::uint8_t> base64Decode (std::string_view text, bool urlSafe);
} // namespace tvx
