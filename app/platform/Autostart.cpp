/*
 * Switches launch at login on and off by writing or deleting one desktop entry in the user's
 * configuration folder; that file is the only state, and reading it back answers whether autostart
 * is on. The start command passes through two layers on the way in, quoting for the command line
 * and then escaping for the file's string values. The splitter undoes them in the opposite order,
 * so a change to one side needs its counterpart on the other.
 */
#include "app/platform/Autostart.h"

#include "base/UntrustedData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tvx::platform
{
namespace
{
juce::File configHome()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (const char* config = std::getenv ("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return juce::File (juce::String::fromUTF8 (config));
    // HOME must be absolute too; unset, empty or relative, it leaves the choice to JUCE's own
    // lookup.
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return juce::File (juce::String::fromUTF8 (home)).getChildFile (".config");
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

// A single "%" starts a field code in an Exec value, so it is doubled: a$b% becomes "a\$b%%", with
// the quotes as part of the result.
std::string quoteExecArgument (const std::string& argument)
{
    std::string quoted = "\"";
    for (const char c : argument)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string escapeStringValue (const std::string& text)
{
    std::string escaped;
    for (const char c : text)
    {
        switch (c)
        {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}

// One pass from left to right, so a doubled backslash followed by n yields a backslash and an n,
// not a line break. Unknown escapes and a lone backslash at the end stay as written.
std::string unescapeStringValue (const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            plain += text[i];
            continue;
        }
        switch (text[++i])
        {
            case 's':
                plain += ' ';
                break;
            case 'n':
                plain += '\n';
                break;
            case 't':
                plain += '\t';
                break;
            case 'r':
                plain += '\r';
                break;
            case '\\':
                plain += '\\';
                break;
            default:
                plain += '\\';
                plain += text[i];
                break;
        }
    }
    return plain;
}

// Pairs are taken from the left: "%%%" gives "%%", the first two becoming one and the third
// standing alone.
std::string collapsePercent (const std::string& argument)
{
    std::string result;
    for (size_t i = 0; i < argument.size(); ++i)
    {
        result += argument[i];
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%')
            ++i;
    }
    return result;
}

/** Writes the whole text to a temporary file next to the target, then renames it over the
    target, so a crash or a full disk never leaves half an entry behind. */
bool writeAtomically (const juce::File& target, const std::string& text)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    // mkstemp fills in the X's in place, so from here on pattern holds the real temporary name.
    // Being in the target's folder keeps the rename within one file system.
    auto pattern = (target.getFullPathName() + ".XXXXXX").toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;

    // mkstemp creates the file readable by its owner only; the entry gets the usual mode of a
    // configuration file.
    bool ok = ::fchmod (fd, 0644) == 0;
    // write may take fewer bytes than offered, so each round goes on from what has been written.
    for (size_t written = 0; ok && written < text.size();)
    {
        const auto n = ::write (fd, text.data() + written, text.size() - written);
        if (n < 0)
            ok = false;
        else
            written += (size_t) n;
    }
    // fsync and close stand left of "&& ok" so that both run even after a failure and the
    // descriptor is not leaked. Syncing before the rename puts the data on disk before the name
    // points to it.
    ok = ::fsync (fd) == 0 && ok;
    ok = ::close (fd) == 0 && ok;
    ok = ok && std::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
        ::unlink (pattern.c_str());
    return ok;
}
} // namespace

juce::File getAutostartFile()
{
    return configHome().getChildFile ("autostart").getChildFile ("tessavox-pro.desktop");
}

bool isAutostartEnabled()
{
    // Read at every start by the settings page: bounded and without waiting, so a FIFO or a link
    // to a device in its place cannot hold or flood the start. The entry we write has 300 bytes;
    // anything that is no readable regular file of at most 64 KB is no entry of ours.
    juce::MemoryBlock bytes;
    if (readFileBounded (getAutostartFile(), bytes, 64 * 1024) != FileRead::ok)
        return false;

    for (const auto& line : juce::StringArray::fromLines (textFromUntrustedBytes (bytes.getData(), bytes.getSize())))
        if (line.trim() == "Hidden=true")
            return false;
    return true;
}

// Switching on replaces the whole file, so a "Hidden=true" line in an older entry goes with it.
void setAutostart (bool enabled, const juce::File& executable)
{
    const auto file = getAutostartFile();
    if (! enabled)
    {
        file.deleteFile();
        return;
    }

    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tessavox Pro\n"
                              // The desktop picks the comment by its own language: English
                              // unless it runs in German.
                              "Comment=Starts Tessavox Pro in the system tray\n"
                              "Comment[de]=Startet Tessavox Pro im Infobereich\n"
                              "Exec="
                              + makeAutostartExec (executable.getFullPathName().toStdString()) + "\n"
                              + "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    writeAtomically (file, entry);
}

std::string makeAutostartExec (const std::string& executablePath)
{
    // Quoting comes first, so its backslashes get doubled: /opt/a$b ends up as "/opt/a\\$b"
    // --minimized. The option stays outside the quotes and is thus an argument of its own.
    return escapeStringValue (quoteExecArgument (executablePath) + " --minimized");
}

std::vector<std::string> splitDesktopExec (const std::string& execValue)
{
    const auto text = unescapeStringValue (execValue);
    std::vector<std::string> arguments;
    std::string current;
    // Tells an empty quoted argument, which is kept, from a run of separators, which adds nothing.
    bool inArgument = false;

    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n')
        {
            if (inArgument)
                arguments.push_back (collapsePercent (current));
            current.clear();
            inArgument = false;
            continue;
        }

        inArgument = true;
        if (c != '"')
        {
            current += c;
            continue;
        }

        // Takes everything up to the closing quote, separators included, into the current
        // argument; a"b c"d is therefore the single argument ab cd. Without a closing quote it
        // runs to the end.
        for (++i; i < text.size() && text[i] != '"'; ++i)
        {
            const bool escaped = text[i] == '\\' && i + 1 < text.size()
                                 && (text[i + 1] == '"' || text[i + 1] == '`' || text[i + 1] == '$' || text[i + 1] == '\\');
            if (escaped)
                ++i;
            current += text[i];
        }
    }
    // The last argument has no separator behind it to store it.
    if (inArgument)
        arguments.push_back (collapsePercent (current));
    return arguments;
}
} // namespace tvx::platform
