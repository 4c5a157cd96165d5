// Packing and unpacking the SSO buffers that carry SSO data between the
// parties: a kind from 1 to 99, four ID texts and an opaque message. A
// buffer that is cut short is refused with CSSOException 49709.

#include <cstdio>
#include <cstring>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "QUONSecurityLite/SSOException.h"
#include "tamlib/strings.h"

namespace quon = QuonlibsecurityLite103;
using TamLib201::SWCharString;

namespace {

// The text in UTF-8, for printing.
TamLib201::SAnsiString Narrow(const SWCharString& text) {
  TamLib201::SAnsiString narrow;
  narrow.copyFrom(text.c_str());
  return narrow;
}

int Run() {
  const char message[] = "opaque bytes for the peer";
  const SWCharString user(u"alice");
  const SWCharString server(u"srv-01");
  const SWCharString provider(u"examples");
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  try {
    quon::CSSOBufferHelper::PackBuffer(
        1, user, server, provider, SWCharString(),
        reinterpret_cast<const unsigned char*>(message),
        static_cast<uint32_t>(std::strlen(message)), &buffer, &length);
  } catch (const quon::CSSOException& e) {
    std::printf("PackBuffer failed: code %d\n", e.m_lErrorCode);
    return 1;
  }
  std::printf("PackBuffer: %llu bytes\n",
              static_cast<unsigned long long>(length));

  int status = 0;
  try {
    SWCharString ids[4];
    unsigned char kind = 0;
    const unsigned char* read_message = nullptr;
    uint32_t read_length = 0;
    // The message points into the buffer: read it before freeing that.
    quon::CSSOBufferHelper::UnPackBuffer(buffer, length, ids[0], ids[1], ids[2],
                                         ids[3], kind, &read_message,
                                         &read_length);
    std::printf("UnPackBuffer: kind %u, \"%s\", \"%s\", \"%s\", \"%s\", %.*s\n",
                kind, Narrow(ids[0]).c_str(), Narrow(ids[1]).c_str(),
                Narrow(ids[2]).c_str(), Narrow(ids[3]).c_str(),
                static_cast<int>(read_length),
                reinterpret_cast<const char*>(read_message));
    if (!(ids[0] == user && ids[1] == server && ids[2] == provider &&
          ids[3].isEmpty() && read_length == std::strlen(message))) {
      std::printf("the fields read back differ\n");
      status = 1;
    }

    // One byte short: refused, not read past its end.
    try {
      quon::CSSOBufferHelper::UnPackBuffer(buffer, length - 1, ids[0], ids[1],
                                           ids[2], ids[3], kind, &read_message,
                                           &read_length);
      std::printf("a truncated buffer was read\n");
      status = 1;
    } catch (const quon::CSSOException& e) {
      std::printf("UnPackBuffer of a truncated buffer: refused, code %d\n",
                  e.m_lErrorCode);
    }
  } catch (const quon::CSSOException& e) {
    std::printf("UnPackBuffer failed: code %d\n", e.m_lErrorCode);
    status = 1;
  }
  quon::CSSOBufferHelper::FreeBuffer(&buffer);
  return status;
}

}  // namespace

int main() { return Run(); }
