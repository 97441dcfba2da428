#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tvx
{
/** Deepest nesting of arrays and objects parseUntrustedJson accepts (the program's own formats
    use three levels). */
constexpr int maxJsonNesting = 64;

/** Most distinct member names parseUntrustedJson accepts in one text. JUCE pools every name in one
    sorted array (each new one moves all after it) and files each member by searching the object's
    members before it, so names cost their square: 10 000 distinct names take 0.09 s of one core,
    30 000 0.32 s, 100 000 6.7 s. The program's largest texts (a backup, the backup state with a
    key per preset and profile) have a few hundred, up to 1 100 with 1 000 presets. */
constexpr int maxJsonNames = 10000;

/** Parses JSON that was stored or came from outside (settings values, our own files, pasted
    codes, chosen files, server answers): invalid JSON, nesting deeper than maxJsonNesting (which
    would exhaust the parser's stack), numbers with more than 18 integer digits or 4 exponent
    digits (which overflow JUCE's integer arithmetic) and more than maxJsonNames distinct member
    names (as written: an escaped name counts apart from its plain form) give a void var.
    Fraction digits are not limited: JUCE writes up to 20 of them. The program's own files never
    hold such numbers. */
juce::var parseUntrustedJson (const juce::String& text);

/** True only for a JSON object (JUCE's var::isObject is also true for arrays). */
inline bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

/** Largest file the program reads as a preset, backup, settings or state file (real ones are
    kilobytes). */
constexpr size_t maxUntrustedFileBytes = 32 * 1024 * 1024;

/** Text of bytes from outside: UTF-8 with an optional byte-order mark. Invalid UTF-8 gives an
    empty text (JSON is UTF-8; JUCE's own conversion may read past the end of a broken
    sequence). */
juce::String textFromUntrustedBytes (const void* data, size_t size);

/** What readFileBounded found. */
enum class FileRead
{
    ok,
    missing, // no such file
    notRegular, // a folder, FIFO, device or socket: never read (a FIFO would block, a device never end)
    tooLarge, // more than the limit
    failed // could not be opened or read (permissions, I/O error)
};

/** Reads a whole regular file of at most `limit` bytes into `bytes`. The file is opened without
    blocking and checked on the opened handle, so neither a FIFO nor a link to a device can hold
    or flood the reader, and at most `limit` + 1 bytes are ever read. */
FileRead readFileBounded (const juce::File& file, juce::MemoryBlock& bytes, size_t limit = maxUntrustedFileBytes);

/** A file name stem for a name the user or a server chose, such that folder.getChildFile (stem +
    extension) is always a direct child of the folder: juce::File::createLegalFileName (no "/"),
    then without leading dots, "~" (JUCE reads a leading "~" as the home folder) and blanks.
    Empty when nothing is left ("", "..", "/", "~"). */
juce::String childFileStem (const juce::String& name);

/** Most characters of a text from outside (a server's message, an e-mail address, a code) put
    on the screen: two lines of a card. A server may send up to 4 MiB; drawn whole, a text of
    3 MB held the window for good. */
constexpr int maxShownTextLength = 300;

/** Most characters of one line of the program's log. */
constexpr int maxLogLineLength = 2000;

/** The text as it may be shown: at most `maxCharacters` characters, the last of them "…" when
    any were cut. Goes no further into the text than that, so a text of megabytes costs what a
    short one does. */
juce::String shortenedText (const juce::String& text, int maxCharacters = maxShownTextLength);

/** A log file whose every line is shortenedText to maxLogLineLength: whatever a server sends
    into a logged text, the log grows by a bounded line. */
class BoundedFileLogger : public juce::FileLogger
{
public:
    using juce::FileLogger::FileLogger;
    void logMessage (const juce::String& message) override;
};

/** A file's text as textFromUntrustedBytes reads it; empty when it is missing, not a regular
    file, larger than maxUntrustedFileBytes, unreadable or not UTF-8. */
juce::String loadUntrustedTextFile (const juce::File& file);
} // namespace tvx
