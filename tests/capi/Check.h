/*
 * The checks of the C interface's tests: each failed check prints where and
 * what, and counts in `failures`, which the test's main turns into its exit
 * status.
 */
#ifndef ZEROCONFIG_TESTS_CAPI_CHECK_H
#define ZEROCONFIG_TESTS_CAPI_CHECK_H

#include <stdio.h>
#include <string.h>

/* Two macros report a failed check on stderr and add to this counter, and the test carries on, so
   a pointer that failed its check still needs a guard before use. Being static, the counter is
   separate for each source file that includes the header. */
static int failures = 0;

/* The do-while makes the macro a single statement, so it can stand in an unbraced if. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* `actual` is evaluated once, but `expected` again when the check fails, so it should have no side
   effects. NULL counts as a failure and does not reach strcmp. */
#define CHECK_TEXT(actual, expected)                                                        \
  do {                                                                                      \
    const char* actual_ = (actual);                                                         \
    if (actual_ == NULL || strcmp(actual_, (expected)) != 0) {                              \
      fprintf(stderr, "%s:%d: failed: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, \
              #actual, actual_ != NULL ? actual_ : "(null)", (expected));                   \
      ++failures;                                                                           \
    }                                                                                       \
  } while (0)

#endif /* ZEROCONFIG_TESTS_CAPI_CHECK_H */
