// packed_buffer.h: a buffer that CSSOBufferHelper packed, handed back
// through FreeBuffer when the holder goes.
//
// Thread safety: a holder belongs to one thread.
// Ownership: the holder owns the block the packer put into out().
#ifndef SSOTOOL_PACKED_BUFFER_H_
#define SSOTOOL_PACKED_BUFFER_H_

#include <cstdint>
#include <span>

#include "QUONSecurityLite/SSOBufferHelper.h"

namespace ssotool {

class PackedBuffer {
 public:
  PackedBuffer() = default;
  ~PackedBuffer() {
    QuonlibsecurityLite103::CSSOBufferHelper::FreeBuffer(&m_pBuffer);
  }
  PackedBuffer(const PackedBuffer&) = delete;
  PackedBuffer& operator=(const PackedBuffer&) = delete;

  unsigned char** out() { return &m_pBuffer; }
  uint64_t* length() { return &m_length; }
  std::span<const uint8_t> bytes() const { return {m_pBuffer, m_length}; }

 private:
  unsigned char* m_pBuffer = nullptr;
  uint64_t m_length = 0;
};

}  // namespace ssotool

#endif  // SSOTOOL_PACKED_BUFFER_H_
