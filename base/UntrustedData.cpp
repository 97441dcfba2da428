#include "base/UntrustedData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tvx
{
namespace
{
/** Strict UTF-8 (RFC 3629: no overlong forms, surrogates or values beyond U+10FFFF) without NUL.
    JUCE's own check stops at a NUL and its decoder reads stray bytes as characters, so what it
    parses could differ from what was checked. */
bool isStrictUtf8WithoutNul (const unsigned char* s, size_t size)
{
    size_t i = 0;
    while (i < size)
    {
        const unsigned c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra;
        unsigned value, minimum;
        if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            value = c & 0x1f;
            minimum = 0x80;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            value = c & 0x0f;
            minimum = 0x800;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            value = c & 0x07;
            minimum = 0x10000;
        }
        else
            return false;
        if (i + (size_t) extra >= size)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned next = s[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3f);
        }
        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}
} // namespace

juce::String textFromUntrustedBytes (const void* data, size_t size)
{
    auto* bytes = static_cast<const unsigned char*> (data);
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() || ! isStrictUtf8WithoutNul (bytes, size))
        return {};
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);
}

FileRead readFileBounded (const juce::File& file, juce::MemoryBlock& bytes, size_t limit)
{
    bytes.reset();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? FileRead::missing : FileRead::failed;

    struct stat info;
    FileRead result = FileRead::ok;
    if (::fstat (fd, &info) != 0)
        result = FileRead::failed;
    else if (! S_ISREG (info.st_mode))
        result = FileRead::notRegular;
    else if ((unsigned long long) info.st_size > (unsigned long long) limit)
        result = FileRead::tooLarge;
    else
    {
        // The size may change while reading: never take more than the limit and one byte.
        const size_t capacity = std::min ((size_t) info.st_size + 1, limit + 1);
        bytes.setSize (capacity, false);
        size_t length = 0;
        while (length < capacity)
        {
            const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + length, capacity - length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                result = FileRead::failed;
                break;
            }
            if (n == 0)
                break;
            length += (size_t) n;
        }
        if (result == FileRead::ok && length > limit)
            result = FileRead::tooLarge;
        bytes.setSize (result == FileRead::ok ? length : 0, false);
    }
    ::close (fd);
    if (result != FileRead::ok)
        bytes.reset();
    return result;
}

juce::String childFileStem (const juce::String& name)
{
    auto stem = juce::File::createLegalFileName (name.trim());
    while (stem.isNotEmpty() && (stem[0] == '.' || stem[0] == '~' || juce::CharacterFunctions::isWhitespace (stem[0])))
        stem = stem.substring (1);
    return stem.trimEnd();
}

juce::String loadUntrustedTextFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (readFileBounded (file, bytes) != FileRead::ok)
        return {};
    return textFromUntrustedBytes (bytes.getData(), bytes.getSize());
}

juce::var parseUntrustedJson (const juce::String& text)
{
    // JUCE's parser recurses per nesting level and sums number digits in plain integers; this
    // pass refuses what would exhaust the stack or overflow. Strings may be quoted with " or '.
    int depth = 0;
    juce::juce_wchar quote = 0; // the open string's quote character, 0 outside strings
    int digitRun = 0; // consecutive digits outside strings
    enum class Run
    {
        integer,
        fraction,
        exponent
    } run = Run::integer;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    // Member names as written: a string followed by ":" (blanks between).
    std::vector<std::string_view> names;
    const char* stringStart = nullptr;
    std::string_view lastString;
    bool stringJustEnded = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quote != 0)
        {
            if (c == '\\')
            {
                ++p;
                if (p.isEmpty())
                    break;
            }
            else if (c == quote)
            {
                quote = 0;
                lastString = std::string_view (stringStart, (size_t) (p.getAddress() - stringStart));
                stringJustEnded = true;
            }
            previous = beforePrevious = 0;
            continue;
        }
        if (c == ':' && stringJustEnded)
            names.push_back (lastString);
        if (! juce::CharacterFunctions::isWhitespace (c))
            stringJustEnded = false;

        if (c >= '0' && c <= '9')
        {
            if (digitRun++ == 0)
            {
                const auto before = (previous == '+' || previous == '-') ? beforePrevious : previous;
                if (before == 'e' || before == 'E')
                    run = Run::exponent;
                else
                    run = previous == '.' ? Run::fraction : Run::integer;
            }
            // Integer digits go into a 64-bit integer (19 digits may overflow it), exponent
            // digits into an int. Fraction digits go into neither: the double reader keeps 18
            // significant ones and steps over the rest, so they need no limit, and JUCE writes up
            // to 20 of them (0.0005f is written 0.0005000000237487257).
            if ((run == Run::exponent && digitRun > 4) || (run == Run::integer && digitRun > 18))
                return {};
        }
        else
        {
            digitRun = 0;
            if (c == '"' || c == '\'')
            {
                quote = c;
                stringStart = (p + 1).getAddress();
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonNesting)
                    return {};
            }
            else if (c == ']' || c == '}')
                --depth;
            else if (c == '-')
            {
                // The parser takes whatever follows a minus sign (after blanks) as the first
                // digit of a number.
                auto next = p + 1;
                while (next.isWhitespace())
                    ++next;
                if (*next < '0' || *next > '9')
                    return {};
            }
        }
        beforePrevious = previous;
        previous = c;
    }

    if (names.size() > (size_t) maxJsonNames)
    {
        std::unordered_set<std::string_view> distinct;
        for (const auto& name : names)
            if (distinct.insert (name).second && distinct.size() > (size_t) maxJsonNames)
                return {};
    }

    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}

juce::String shortenedText (const juce::String& text, int maxCharacters)
{
    // Over the UTF-8 bytes, a character starting at each byte that is no continuation byte: no
    // step can pass the end, whatever bytes the text holds.
    maxCharacters = std::max (1, maxCharacters);
    const auto* bytes = text.toRawUTF8();
    const auto isStart = [] (char c)
    { return (static_cast<unsigned char> (c) & 0xc0) != 0x80; };
    size_t i = 0, cut = 0;
    for (int characters = 0; bytes[i] != 0; ++i)
    {
        if (! isStart (bytes[i]))
            continue;
        if (characters == maxCharacters - 1)
            cut = i; // where the ellipsis goes, should the text be longer
        if (++characters > maxCharacters)
            return juce::String::fromUTF8 (bytes, (int) cut) + juce::String::fromUTF8 ("\xe2\x80\xa6");
    }
    return text;
}

void BoundedFileLogger::logMessage (const juce::String& message)
{
    juce::FileLogger::logMessage (shortenedText (message, maxLogLineLength));
}
} // namespace tvx
