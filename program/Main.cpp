// The windowed program. The engine-only runner for servers and tests is a separate executable.

#include "program/Application.h"

START_JUCE_APPLICATION (tvx::TessavoxApplication)
