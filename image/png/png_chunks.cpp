#include "image/png/png.h"

// Placeholder until the reader lands: refuses every file.
void* loadPng(const char*, PngLayout) { return nullptr; }
void* decodePng(const uint8_t*, size_t, PngLayout) { return nullptr; }
