// export.h: the one visibility macro of the core library stand-in.
//
// The library is built with hidden visibility; only what carries TAMLIB_EXPORT
// is part of its dynamic interface.
#ifndef TAMLIB_EXPORT_H_
#define TAMLIB_EXPORT_H_

#define TAMLIB_EXPORT __attribute__((visibility("default")))

#endif  // TAMLIB_EXPORT_H_
