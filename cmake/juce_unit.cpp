// Anchor for the one static library that holds JUCE; the modules add their own sources.
