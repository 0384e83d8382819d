#pragma once

// Marks the declarations a shared libzeroconfig exports. The library is built
// with hidden visibility, so that its inner parts (its string, tree and bus
// types) never clash with a program's own names.
#if defined(__GNUC__) || defined(__clang__)
#define ZEROCONFIG_EXPORT __attribute__((visibility("default")))
#else
#define ZEROCONFIG_EXPORT
#endif
