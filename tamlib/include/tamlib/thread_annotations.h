// thread_annotations.h: clang thread-safety annotations (-Wthread-safety).
//
// They compile to nothing under other compilers. Each macro is defined only if
// the including program has not defined it already.
#ifndef TAMLIB_THREAD_ANNOTATIONS_H_
#define TAMLIB_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
// The argument is the attribute's own text, so GUARDED_BY(mu) becomes
// __attribute__((guarded_by(mu))).
#define TAMLIB_THREAD_ANNOTATION_(x) __attribute__((x))
#else
// The argument is dropped unexpanded into code, so other compilers never see the lock expressions
// and don't check them.
#define TAMLIB_THREAD_ANNOTATION_(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) TAMLIB_THREAD_ANNOTATION_(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
// Takes no argument, unlike CAPABILITY: it marks a class whose constructor acquires a lock and
// whose destructor releases it.
#define SCOPED_CAPABILITY TAMLIB_THREAD_ANNOTATION_(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) TAMLIB_THREAD_ANNOTATION_(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
// Covers the data the pointer points to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) TAMLIB_THREAD_ANNOTATION_(pt_guarded_by(x))
#endif
#ifndef REQUIRES
// The caller must hold the lock on entry, and it is still held on return.
#define REQUIRES(...) \
  TAMLIB_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) \
  TAMLIB_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) TAMLIB_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) \
  TAMLIB_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) TAMLIB_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) \
  TAMLIB_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_GENERIC
// Releases a lock held in either mode, exclusive or shared.
#define RELEASE_GENERIC(...) \
  TAMLIB_THREAD_ANNOTATION_(release_generic_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
// The caller must not hold the lock, which catches self-deadlock when the function takes it
// itself.
#define EXCLUDES(...) TAMLIB_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
// Turns off checking of the function's body only; callers are still held to its other annotations.
#define NO_THREAD_SAFETY_ANALYSIS \
  TAMLIB_THREAD_ANNOTATION_(no_thread_safety_analysis)
#endif

#endif  // TAMLIB_THREAD_ANNOTATIONS_H_
