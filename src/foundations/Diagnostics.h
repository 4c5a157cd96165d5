// Diagnostics.h: how the library writes traces and assertion reports.
//
// Every trace is at level 0 under one source name, and nothing is formatted
// unless the core library says that someone listens. An assertion only
// reports; the code after it makes the real check.
//
// Writing a report throws nothing of its own: formatting one allocates, and a
// report that cannot be written when memory has run out is dropped, so that
// it neither replaces the exception being reported nor escapes a destructor.
// Only std::bad_alloc is caught: a thread cancelled while a sink writes
// unwinds as it must (a catch-all would end the process), and a sink that
// throws anything else is not hidden (sinks must not; see tamlib/trace.h).
#ifndef QUON_FOUNDATIONS_DIAGNOSTICS_H_
#define QUON_FOUNDATIONS_DIAGNOSTICS_H_

#include <new>

#include "tamlib/trace.h"

namespace QuonlibsecurityLite103 {

inline constexpr char16_t kTraceSource[] = u"QUONSecurityLite";
inline constexpr int kTraceLevel = 0;

}  // namespace QuonlibsecurityLite103

// QUON_TRACE(u"format %1", param...): a level-0 trace.
#define QUON_TRACE(...)                                                     \
  do {                                                                      \
    if (::TamLib201::ShouldTrace(::QuonlibsecurityLite103::kTraceLevel,     \
                                 ::QuonlibsecurityLite103::kTraceSource)) { \
      try {                                                                 \
        ::TamLib201::STrace(__VA_ARGS__);                                   \
      } catch (const std::bad_alloc&) {                                     \
      }                                                                     \
    }                                                                       \
  } while (0)

// QUON_ASSERT(cond) or QUON_ASSERT(cond, message): reports the condition's
// text when `cond` is false.
#define QUON_ASSERT(cond, ...) \
  QUON_ASSERT_TEXT((cond), #cond __VA_OPT__(, ) __VA_ARGS__)

// QUON_ASSERT_TEXT(ok, "condition text"[, message]): reports the given
// condition text when `ok` is false. For reports whose condition text is not
// the expression tested, such as "0".
#define QUON_ASSERT_TEXT(ok, text, ...)                                        \
  do {                                                                         \
    if (!(ok) &&                                                               \
        ::TamLib201::ShouldAssert(::QuonlibsecurityLite103::kTraceSource)) {   \
      try {                                                                    \
        ::TamLib201::SAssert(::QuonlibsecurityLite103::kTraceSource, __LINE__, \
                             text __VA_OPT__(, ) __VA_ARGS__);                 \
      } catch (const std::bad_alloc&) {                                        \
      }                                                                        \
    }                                                                          \
  } while (0)

#endif  // QUON_FOUNDATIONS_DIAGNOSTICS_H_
