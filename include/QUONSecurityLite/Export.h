// Export.h: the one visibility macro of libQUONSecurityLitew-1-3.
//
// The library is built with hidden visibility; only the exported classes carry
// QUONSECURITY_EXPORT, which also keeps their type information visible so that
// their exceptions can be caught across the library boundary.
#ifndef QUONSECURITYLITE_EXPORT_H_
#define QUONSECURITYLITE_EXPORT_H_

// Marks a class of the library's interface as exported.
#define QUONSECURITY_EXPORT __attribute__((visibility("default")))

#endif  // QUONSECURITYLITE_EXPORT_H_
