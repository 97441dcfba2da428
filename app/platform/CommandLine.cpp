/*
 * Finds start options by searching for their text inside the arguments, so they are recognised
 * even when several arrive joined in one string. Unknown arguments are ignored, and the flags do
 * not depend on order.
 */
#include "app/platform/CommandLine.h"

namespace tvx::platform
{
namespace
{
bool anyContains (const std::vector<std::string>& arguments, const char* option)
{
    for (const auto& argument : arguments)
        if (argument.find (option) != std::string::npos)
            return true;
    return false;
}

std::string unquoted (std::string text)
{
    // The size check keeps a lone quote from counting as both ends.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr (1, text.size() - 2);
    return text;
}
} // namespace

StartOptions parseStartOptions (const std::vector<std::string>& arguments)
{
    StartOptions options;
    options.minimized = anyContains (arguments, "--minimized");
    options.updated = anyContains (arguments, "--updated");
    options.updateFailed = anyContains (arguments, "--update-failed");
    options.darkTheme = anyContains (arguments, "--theme=dark");
    options.english = anyContains (arguments, "--lang=en");

    static const std::string screenshots = "--screenshots=";
    for (const auto& argument : arguments)
    {
        const auto at = argument.find (screenshots);
        if (at == std::string::npos)
            continue;

        // In a joined string the value ends at the next " --", so single spaces in a path survive.
        // Cutting precedes unquoting, which needs the closing quote last: "/tmp/a b" --minimized
        // gives /tmp/a b.
        auto folder = argument.substr (at + screenshots.size());
        if (const auto next = folder.find (" --"); next != std::string::npos)
            folder.resize (next);
        options.screenshotFolder = unquoted (folder);
        break;
    }
    return options;
}
} // namespace tvx::platform
