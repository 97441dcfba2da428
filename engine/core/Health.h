#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvx
{
/** Snapshot of the audio path that the diagnostics judge; filled field by field by the caller. */
struct HealthInput
{
    bool inputOpen = false;
    bool inputLost = false;
    bool cableInstalled = false;
    bool cableActive = false;
    bool monitoring = false;
    bool monitorOnLoudspeaker = false;
    bool monitorIsCable = false;
    float speechLevelDb = -120.0f;
    float noiseFloorDb = -120.0f;
    float calibratedNoiseFloorDb = 0.0f; // exactly 0: never calibrated
    bool speechRecent = false;
    std::int32_t clipRecent = 0;
    std::int32_t underrunRecent = 0;
    float cpuLoad = 0.0f;
    bool formatError = false;
    bool digitalSilence = false;
};

/** One problem found by the diagnostics. Title and message are German UTF-8 texts; the user
    interface translates them when it draws them. */
struct HealthIssue
{
    int severity = 0; // 0 note, 1 warning, 2 error
    std::string key;
    std::string title;
    std::string message;
};

/** Appends one issue built from the given values (texts are zero-terminated UTF-8, copied). */
void addIssue (std::vector<HealthIssue>& list, int severity, const char* key, const char* title, const char* message);

/** The problems of the given snapshot in a fixed check order; empty when all is well. */
std::vector<HealthIssue> evaluateHealth (const HealthInput& in);

} // namespace tvx
