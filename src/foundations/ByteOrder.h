// ByteOrder.h: htonl and ntohl, for the logon token buffer's length fields.
// The one place that names the platform's header for them: Winsock's on
// Windows (the library imports ws2_32.dll for them), <arpa/inet.h> elsewhere.
#ifndef QUONSECURITYLITE_SRC_FOUNDATIONS_BYTEORDER_H_
#define QUONSECURITYLITE_SRC_FOUNDATIONS_BYTEORDER_H_

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#endif  // QUONSECURITYLITE_SRC_FOUNDATIONS_BYTEORDER_H_
