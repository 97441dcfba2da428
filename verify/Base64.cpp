/*
 * Turns base64 text into bytes by shifting 6-bit digits into a small accumulator and emitting a
 * byte whenever 8 bits are there. digitValue signals a foreign character with -1, on which
 * base64Decode drops everything decoded so far.
 */
#include "verify/Base64.h"

namespace tvx
{
namespace
{
int digitValue (char c, bool urlSafe)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == (urlSafe ? '-' : '+'))
        return 62;
    if (c == (urlSafe ? '_' : '/'))
        return 63;
    return -1;
}
} // namespace

std::vector<std::uint8_t> base64Decode (std::string_view text, bool urlSafe)
{
    std::vector<std::uint8_t> out;
    out.reserve (text.size() * 3 / 4);

    std::uint32_t accumulator = 0;
    int bits = 0;

    for (auto c : text)
    {
        if (c == '=' || c == ' ' || c == '\r' || c == '\n')
            continue;

        const auto value = digitValue (c, urlSafe);

        if (value < 0)
            return {};

        // At most 6 bits wait between bytes, so 12 bits of history are all that is needed.
        accumulator = ((accumulator << 6) | std::uint32_t (value)) & 0xfffu;
        bits += 6;

        if (bits >= 8)
        {
            bits -= 8;
            // For "TQ" the digits 19 and 16 give 1232; shifted right by 4 that is 77, 'M', and 4
            // bits stay.
            out.push_back (static_cast<std::uint8_t> (accumulator >> bits));
        }
    }

    return out;
}
} // namespace tvx
