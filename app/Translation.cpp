#include "app/Translation.h"

#include "app/TranslationTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

namespace tvx
{

namespace
{
std::atomic<bool> englishActive { false };

// Recursion limits: every step that recurses raises the depth, so any input ends.
constexpr int maxTextDepth = 5;
constexpr int maxPieceDepth = 4;

// Texts with changing numbers (levels, times) make a new entry on every redraw; beyond this many
// the cache is emptied before the next entry is stored.
constexpr size_t cacheLimit = 4000;

// And beyond this many bytes of texts and results: a few long texts (a pasted name of megabytes)
// must not hold on to hundreds of them.
constexpr size_t cacheByteLimit = 64 * 1024 * 1024;

constexpr juce::juce_wchar minusSign = 0x2212;

const juce::String& bulletPrefix()
{
    static const juce::String bullet = juce::String::fromUTF8 ("\xe2\x80\xa2  "); // U+2022 and two spaces
    return bullet;
}

const juce::StringArray& partSeparators()
{
    static const juce::StringArray separators { juce::String::fromUTF8 ("  \xc2\xb7  "), // two spaces, U+00B7, two spaces
                                                juce::String::fromUTF8 (" \xc2\xb7 "),
                                                ", " };
    return separators;
}

// Digits and white space are fixed sets, not the C library's locale-dependent classes, so a text
// is translated the same way on every system.
bool isAsciiDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

bool isWhiteSpace (juce::juce_wchar c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f
           || c == 0x205f || c == 0x3000;
}

/** Splits at every occurrence of the separator; empty parts are kept, so joining with the same
    separator gives the text back. Found by its UTF-8 bytes (in valid UTF-8 a character's bytes
    never match inside another's) and each part copied once: linear in the text. */
juce::StringArray splitKeepingEmpty (const juce::String& text, const juce::String& separator)
{
    juce::StringArray parts;
    const std::string_view all (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const std::string_view mark (separator.toRawUTF8(), separator.getNumBytesAsUTF8());
    size_t start = 0;

    for (;;)
    {
        const auto index = all.find (mark, start);

        if (index == std::string_view::npos || mark.empty())
            break;

        parts.add (juce::String::fromUTF8 (all.data() + start, (int) (index - start)));
        start = index + mark.size();
    }

    parts.add (juce::String::fromUTF8 (all.data() + start, (int) (all.size() - start)));
    return parts;
}

struct ResultCache
{
    // translateUi is meant for the message thread, but drawing code elsewhere must not be able to
    // corrupt the map, so every access holds this lock (uncontended in practice).
    std::mutex lock;
    std::unordered_map<juce::String, juce::String> entries;
    size_t bytes = 0;
};

ResultCache& getResultCache()
{
    static ResultCache cache;
    return cache;
}
} // namespace

//==============================================================================
const std::unordered_map<juce::String, juce::String>& getTranslationTable()
{
    static const auto table = []
    {
        std::unordered_map<juce::String, juce::String> map;
        map.reserve (uiTextPairCount + extraUiTextPairCount);

        // emplace keeps the first pair should a German text ever occur twice.
        for (const auto& pair : uiTextPairs)
            map.emplace (juce::String::fromUTF8 (pair.german), juce::String::fromUTF8 (pair.english));
        for (const auto& pair : extraUiTextPairs)
            map.emplace (juce::String::fromUTF8 (pair.german), juce::String::fromUTF8 (pair.english));

        return map;
    }();

    return table;
}

const std::vector<juce::String>& getPrefixKeys()
{
    static const auto keys = []
    {
        std::vector<juce::String> list;

        auto addPrefixes = [&list] (const auto& pairs)
        {
            for (const auto& pair : pairs)
            {
                const auto key = juce::String::fromUTF8 (pair.german);

                if (key.length() > 3 && (key.endsWith (": ") || key.endsWith (" ")) && ! key.containsChar ('#'))
                    list.push_back (key);
            }
        };
        addPrefixes (uiTextPairs);
        addPrefixes (extraUiTextPairs);

        // Two different keys of one length cannot both begin the same text, so ties need no order.
        std::stable_sort (list.begin(), list.end(),
                          [] (const juce::String& a, const juce::String& b)
                          { return a.length() > b.length(); });
        return list;
    }();

    return keys;
}

//==============================================================================
bool isNumberStart (juce::juce_wchar character, juce::juce_wchar nextCharacter)
{
    if (isAsciiDigit (character))
        return true;

    return (character == '+' || character == '-' || character == minusSign) && isAsciiDigit (nextCharacter);
}

juce::String makeNumberTemplate (const juce::String& text, juce::StringArray& numbers)
{
    // Byte by byte over the UTF-8 form: digits and signs are ASCII (U+2212 apart, matched by its
    // bytes), and no byte of another character is one. The result grows in one buffer, so a text
    // of n bytes costs n steps (a character appended to a juce::String copies all before it).
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    const auto digitAt = [&] (size_t i)
    { return i < size && isAsciiDigit ((juce::juce_wchar) (unsigned char) bytes[i]); };
    const auto minusAt = [&] (size_t i)
    { return i + 2 < size && (unsigned char) bytes[i] == 0xe2 && (unsigned char) bytes[i + 1] == 0x88 && (unsigned char) bytes[i + 2] == 0x92; };

    std::string result;
    result.reserve (size);
    std::string number;
    size_t i = 0;

    while (i < size)
    {
        const auto c = bytes[i];
        size_t signBytes = 0;

        if (digitAt (i))
            signBytes = 0;
        else if ((c == '+' || c == '-') && digitAt (i + 1))
            signBytes = 1;
        else if (minusAt (i) && digitAt (i + 3))
            signBytes = 3;
        else
        {
            result += c;
            ++i;
            continue;
        }

        number.clear();

        if (signBytes > 0)
            number += (signBytes == 3 ? '-' : c);

        i += signBytes;
        number += bytes[i++];

        for (;;)
        {
            if (digitAt (i))
                number += bytes[i];
            else if ((bytes[i] == ',' || bytes[i] == '.') && digitAt (i + 1))
                number += '.'; // German decimal comma; thousands separators and dates stay one number
            else
                break;

            ++i;
        }

        numbers.add (juce::String (number));
        result += '#';
    }

    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

juce::String fillNumberTemplate (const juce::String& numberTemplate, const juce::StringArray& numbers)
{
    const std::string_view bytes (numberTemplate.toRawUTF8(), numberTemplate.getNumBytesAsUTF8());
    std::string result;
    result.reserve (bytes.size());
    int next = 0;

    for (const auto c : bytes)
    {
        if (c == '#' && next < numbers.size())
            result += numbers[next++].toRawUTF8();
        else
            result += c;
    }

    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

//==============================================================================
juce::String translatePiece (const juce::String& text, int depth)
{
    const auto& table = getTranslationTable();

    if (const auto found = table.find (text); found != table.end())
        return found->second;

    const auto length = text.length();
    int leading = 0;
    int trailing = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty() && isWhiteSpace (*p); ++p)
        ++leading;

    if (leading == length || depth > maxPieceDepth)
        return text;

    for (auto p = text.getCharPointer().findTerminatingNull(); isWhiteSpace (*--p);)
        ++trailing;

    if (leading > 0 || trailing > 0)
    {
        const auto core = text.substring (leading, length - trailing);
        return text.substring (0, leading) + translatePiece (core, depth + 1) + text.substring (length - trailing);
    }

    juce::StringArray numbers;
    const auto numberTemplate = makeNumberTemplate (text, numbers);

    if (! numbers.isEmpty())
        if (const auto found = table.find (numberTemplate); found != table.end())
            return fillNumberTemplate (found->second, numbers);

    if (text.endsWithChar ('.') && length > 2)
    {
        const auto shortened = text.dropLastCharacters (1);
        const auto translated = translatePiece (shortened, depth + 1);

        if (translated != shortened)
            return translated + ".";
    }

    for (const auto& key : getPrefixKeys())
    {
        // The text starts with the key, so it is longer exactly when it has more bytes.
        if (text.startsWith (key) && text.getNumBytesAsUTF8() > key.getNumBytesAsUTF8())
            return table.at (key) + translateText (text.substring (key.length()), depth + 1);
    }

    return text;
}

juce::String translateText (const juce::String& text, int depth)
{
    if (text.isEmpty() || depth > maxTextDepth)
        return text;

    if (text.containsChar ('\n'))
    {
        const auto& bullet = bulletPrefix();
        auto lines = splitKeepingEmpty (text, "\n");

        for (auto& line : lines)
        {
            if (line.startsWith (bullet))
                line = bullet + translateText (line.substring (bullet.length()), depth + 1);
            else
                line = translateText (line, depth + 1);
        }

        return lines.joinIntoString ("\n");
    }

    const auto whole = translatePiece (text, depth);

    if (whole != text)
        return whole;

    for (const auto& separator : partSeparators())
    {
        if (! text.contains (separator))
            continue;

        auto parts = splitKeepingEmpty (text, separator);
        bool anyChanged = false;

        for (auto& part : parts)
        {
            auto translated = translatePiece (part, depth + 1);

            if (translated != part)
            {
                part = std::move (translated);
                anyChanged = true;
            }
        }

        if (anyChanged)
            return parts.joinIntoString (separator);
    }

    return text;
}

//==============================================================================
juce::String translateUi (const juce::String& text)
{
    if (! isUiEnglish() || text.isEmpty())
        return text;

    // A string made from bytes that are not UTF-8 (a file name, a damaged preset) can end in a
    // lead byte whose sequence runs past the terminator; stepping through it would read beyond
    // the string. No table text is malformed, so such a text is shown as it is.
    const auto* raw = text.toRawUTF8();
    const auto rawBytes = std::strlen (raw);

    if (rawBytes > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (raw, (int) rawBytes))
        return text;

    auto& cache = getResultCache();

    {
        const std::lock_guard<std::mutex> guard (cache.lock);

        if (const auto found = cache.entries.find (text); found != cache.entries.end())
            return found->second;
    }

    // Translating reads only immutable data, so it runs outside the lock.
    auto result = translateText (text, 0);

    const std::lock_guard<std::mutex> guard (cache.lock);

    const auto entryBytes = rawBytes + result.getNumBytesAsUTF8();

    if (cache.entries.size() > cacheLimit || cache.bytes + entryBytes > cacheByteLimit)
    {
        cache.entries.clear();
        cache.bytes = 0;
    }

    if (cache.entries.emplace (text, result).second)
        cache.bytes += entryBytes;

    return result;
}

namespace
{
/** JUCE's own texts in the language `english` selects. Handed over as JUCE's translation file,
    whose only way in is its text form: one quoted pair a line. */
void installJuceTexts (bool english)
{
    const auto quoted = [] (const juce::String& text)
    { return "\"" + text.replace ("\"", "\\\"") + "\""; };
    const auto& table = getTranslationTable();
    juce::String lines;
    for (const auto& pair : juceTextPairs)
    {
        auto shown = juce::String::fromUTF8 (pair.german);
        if (english)
            if (const auto found = table.find (shown); found != table.end())
                shown = found->second;
        lines << quoted (pair.juce) << " = " << quoted (shown) << "\n";
    }
    // In the active language, not the German to be translated when drawn: JUCE draws some of
    // them itself (the colour picker's slider names, a dialog's message made without the look
    // and feel), past translateUi.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (lines, false));
}
} // namespace

void setUiLanguage (const juce::String& code)
{
    const bool english = code == "en";
    englishActive.exchange (english);
    installJuceTexts (english);
}

bool isUiEnglish()
{
    return englishActive.load();
}

juce::String formatUiNumber (double value, int decimals)
{
    if (! std::isfinite (value))
        return "-";
    if (decimals <= 0)
        return juce::String ((juce::int64) std::llround (value));
    auto text = juce::String (value, decimals);
    // "-0.0" for a value that rounds to zero reads like a fault.
    if (text.startsWithChar ('-') && text.substring (1).containsOnly ("0."))
        text = text.substring (1);
    return isUiEnglish() ? text : text.replaceCharacter ('.', ',');
}

double parseUiNumber (const juce::String& text)
{
    return text.trim().replaceCharacter (',', '.').getDoubleValue();
}

juce::String detectSystemLanguage()
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE gives a language name such as "German-Germany" here, not a code; the locale
    // environment holds the code, in the precedence the C library uses for messages.
    juce::String language;

    for (const auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        if (const auto* value = std::getenv (name); value != nullptr && *value != 0)
        {
            language = juce::String::fromUTF8 (value);
            break;
        }
    }
#else
    const auto language = juce::SystemStats::getDisplayLanguage(); // for example "de-DE"
#endif

    return language.toLowerCase().startsWith ("de") ? "de" : "en";
}

size_t getTranslationCacheSize()
{
    auto& cache = getResultCache();
    const std::lock_guard<std::mutex> guard (cache.lock);
    return cache.entries.size();
}

void clearTranslationCache()
{
    auto& cache = getResultCache();
    const std::lock_guard<std::mutex> guard (cache.lock);
    cache.entries.clear();
    cache.bytes = 0;
}

} // namespace tvx
