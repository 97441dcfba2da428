// The windowed program. The engine-only runner for servers and tests is a separate executable.

#include "app/program/Application.h"

START_JUCE_APPLICATION (tvx::TessavoxApplication)
