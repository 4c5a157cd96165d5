// lock_annotations.h: clang thread-safety annotations for plug-ins built on
// the kit (checked with -Wthread-safety; nothing under other compilers).
//
// A plug-in builds against the plug-in interface alone, so the kit names its
// own macros; the TESMO_KIT_ prefix keeps them apart from any a plug-in
// author or another library defines.
//
// Thread safety: macros only.
#ifndef TESMO_KIT_LOCK_ANNOTATIONS_H_
#define TESMO_KIT_LOCK_ANNOTATIONS_H_

#if defined(__clang__)
#define TESMO_KIT_ANNOTATE_(x) __attribute__((x))
#else
#define TESMO_KIT_ANNOTATE_(x)
#endif

// On a class: its objects are locks.
#define TESMO_KIT_CAPABILITY(name) TESMO_KIT_ANNOTATE_(capability(name))
// On a class: its objects hold a lock for their lifetime.
#define TESMO_KIT_SCOPED_CAPABILITY TESMO_KIT_ANNOTATE_(scoped_lockable)
// On a member: read and written only with the lock held.
#define TESMO_KIT_GUARDED_BY(lock) TESMO_KIT_ANNOTATE_(guarded_by(lock))
// On a pointer member: what it points to is guarded by the lock.
#define TESMO_KIT_PT_GUARDED_BY(lock) TESMO_KIT_ANNOTATE_(pt_guarded_by(lock))
// On a function: its caller holds the lock (exclusively, or at least shared).
#define TESMO_KIT_REQUIRES(...) \
  TESMO_KIT_ANNOTATE_(requires_capability(__VA_ARGS__))
#define TESMO_KIT_REQUIRES_SHARED(...) \
  TESMO_KIT_ANNOTATE_(requires_shared_capability(__VA_ARGS__))
// On a function: its caller must not hold the lock.
#define TESMO_KIT_EXCLUDES(...) TESMO_KIT_ANNOTATE_(locks_excluded(__VA_ARGS__))
// On a function: it takes or gives back the lock.
#define TESMO_KIT_ACQUIRE(...) \
  TESMO_KIT_ANNOTATE_(acquire_capability(__VA_ARGS__))
#define TESMO_KIT_ACQUIRE_SHARED(...) \
  TESMO_KIT_ANNOTATE_(acquire_shared_capability(__VA_ARGS__))
#define TESMO_KIT_RELEASE(...) \
  TESMO_KIT_ANNOTATE_(release_capability(__VA_ARGS__))
#define TESMO_KIT_RELEASE_SHARED(...) \
  TESMO_KIT_ANNOTATE_(release_shared_capability(__VA_ARGS__))

#endif  // TESMO_KIT_LOCK_ANNOTATIONS_H_
