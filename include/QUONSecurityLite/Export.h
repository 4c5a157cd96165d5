// Export.h: the one visibility macro of libQUONSecurityLitew-1-3.
//
// The library is built with hidden visibility; only the exported classes carry
// QUONSECURITY_EXPORT, which also keeps their type information visible so that
// their exceptions can be caught across the library boundary. On Windows the
// macro is the DLL's export table: the library's components are built with
// QUONSECURITY_BUILDING and export; callers import; QUONSECURITY_STATIC is
// for the build's own tests that link the components whole.
#ifndef QUONSECURITYLITE_EXPORT_H_
#define QUONSECURITYLITE_EXPORT_H_

// Marks a class of the library's interface as exported (on Windows
// dllexport while the library is built, dllimport for its callers).
#if !defined(_WIN32)
#define QUONSECURITY_EXPORT __attribute__((visibility("default")))
#elif defined(QUONSECURITY_BUILDING)
#define QUONSECURITY_EXPORT __declspec(dllexport)
#elif defined(QUONSECURITY_STATIC)
#define QUONSECURITY_EXPORT
#else
#define QUONSECURITY_EXPORT __declspec(dllimport)
#endif

#endif  // QUONSECURITYLITE_EXPORT_H_
