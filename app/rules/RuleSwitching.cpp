// Automatic preset switching of AppState: a rule's preset while its program runs.

#include "app/rules/AppRules.h"
#include "app/state/AppState.h"

namespace tvx
{
// The check makes the switch take effect at once: turning it off leaves no match, and
// checkAppRules then goes back to the state before the rule.
void AppState::setAppAutoSwitch (bool on)
{
    getSettings().setValue ("appAutoSwitch", on);
    checkAppRules();
}

bool AppState::getAppAutoSwitch() { return getSettings().getBoolValue ("appAutoSwitch", false); }

void AppState::setAppRules (const juce::Array<AppRule>& rules)
{
    getSettings().setValue ("appRules", appRulesToJsonText (rules));
    checkAppRules();
}

juce::Array<AppRule> AppState::getAppRules() const { return appRulesFromJsonText (properties->getValue ("appRules")); }

// Finds the first enabled rule whose program runs and compares it with activeRuleProcess, which is
// empty while no rule holds. A new match applies its preset, the same match does nothing, and no
// match restores the backup.
void AppState::checkAppRules()
{
    juce::String matchedProcess, matchedPreset;

    if (getAppAutoSwitch())
    {
        const auto running = processList ? processList() : getRunningProcessNames();
        for (const auto& rule : getAppRules())
        {
            if (! rule.enabled || rule.process.isEmpty() || rule.preset.isEmpty())
                continue;
            if (running.contains (rule.process.toLowerCase()))
            {
                matchedProcess = rule.process;
                matchedPreset = rule.preset;
                break;
            }
        }
    }

    if (matchedProcess.isNotEmpty())
    {
        // Without this return each check would apply the preset again and wipe changes made while
        // the program runs.
        if (matchedProcess == activeRuleProcess)
            return;
        for (const auto& entry : getPresets())
        {
            if (entry.name != matchedPreset)
                continue;
            // Only the step from no rule to a rule saves the state. When rule A gives way directly
            // to rule B, the backup still holds what was set before A, not A's preset.
            if (activeRuleProcess.isEmpty())
            {
                ruleBackupParams = params;
                ruleBackupPreset = presetName;
                ruleBackupModified = modified;
                ruleBackupValid = true;
            }
            activeRuleProcess = matchedProcess;
            applyPreset (entry);
            juce::Logger::writeToLog ("Programm-Profil aktiv: " + matchedProcess + " -> " + matchedPreset);
            return;
        }
        return;
    }

    if (activeRuleProcess.isNotEmpty() && ruleBackupValid)
    {
        params = userParams();
        presetName = ruleBackupPreset;
        modified = ruleBackupModified;
        dirty = true;
        publishParams();
        notifyParamsChanged();
        juce::Logger::writeToLog ("Programm-Profil beendet: " + activeRuleProcess);
    }
    activeRuleProcess.clear();
    ruleBackupValid = false;
}
} // namespace tvx
