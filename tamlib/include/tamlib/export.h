// export.h: the one visibility macro of the core library stand-in.
//
// The library is built with hidden visibility; only what carries TAMLIB_EXPORT
// is part of its dynamic interface. On Windows that interface is the DLL's
// export table: the library's own sources export (CMake defines
// tamlib_EXPORTS for them), everything else imports.
#ifndef TAMLIB_EXPORT_H_
#define TAMLIB_EXPORT_H_

#if !defined(_WIN32)
#define TAMLIB_EXPORT __attribute__((visibility("default")))
#elif defined(tamlib_EXPORTS)
#define TAMLIB_EXPORT __declspec(dllexport)
#else
#define TAMLIB_EXPORT __declspec(dllimport)
#endif

// A member of an exported class kept out of the dynamic symbols, so that the
// library's own calls to it stay direct. A DLL exports an exported class
// whole, so on Windows it is an export like the others.
#if !defined(_WIN32)
#define TAMLIB_HIDDEN [[gnu::visibility("hidden")]]
#else
#define TAMLIB_HIDDEN
#endif

#endif  // TAMLIB_EXPORT_H_
