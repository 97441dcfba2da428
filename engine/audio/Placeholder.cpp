// Keeps the device engine library non-empty while its first sources are written.
