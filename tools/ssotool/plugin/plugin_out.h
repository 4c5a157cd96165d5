// plugin_out.h: holders for what a plug-in hands out through a CSSOWrapper
// (bytes, a text, a parameter chain), each handed back to the plug-in when
// the holder goes.
//
// Thread safety: a holder belongs to one thread; the wrapper it names may be
// shared (its operations are thread-safe).
// Ownership: the holder owns what the plug-in put into its out-argument
// until Free or destruction; the wrapper must outlive it.
// Failure: handing back never throws out of a destructor: a failure there is
// dropped, since the caller is already on its way out (often a failure's).
#ifndef SSOTOOL_PLUGIN_OUT_H_
#define SSOTOOL_PLUGIN_OUT_H_

#include <cstdint>
#include <utility>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "QUONSecurityLite/TesmoPlugin.h"

namespace ssotool {

class PluginBytes {
 public:
  explicit PluginBytes(QuonlibsecurityLite103::CSSOWrapper& wrapper)
      : m_wrapper(wrapper) {}
  ~PluginBytes() {
    try {
      Free();
    } catch (const QuonlibsecurityLite103::CSSOException&) {
    }
  }
  PluginBytes(const PluginBytes&) = delete;
  PluginBytes& operator=(const PluginBytes&) = delete;

  unsigned char** out() { return &m_pBytes; }
  uint64_t* length() { return &m_length; }
  const unsigned char* data() const { return m_pBytes; }
  uint64_t size() const { return m_length; }
  bool empty() const { return m_pBytes == nullptr; }
  void Free() {
    if (m_pBytes != nullptr)
      m_wrapper.FreeBuffer(std::exchange(m_pBytes, nullptr));
    m_length = 0;
  }

 private:
  QuonlibsecurityLite103::CSSOWrapper& m_wrapper;
  unsigned char* m_pBytes = nullptr;
  uint64_t m_length = 0;
};

// A text or a chain that the plug-in handed out, handed back through the
// wrapper's `Free`.
template <typename T, void (QuonlibsecurityLite103::CSSOWrapper::*Free)(T*)>
class PluginOut {
 public:
  explicit PluginOut(QuonlibsecurityLite103::CSSOWrapper& wrapper)
      : m_wrapper(wrapper) {}
  ~PluginOut() {
    try {
      if (m_p != nullptr) (m_wrapper.*Free)(m_p);
    } catch (const QuonlibsecurityLite103::CSSOException&) {
    }
  }
  PluginOut(const PluginOut&) = delete;
  PluginOut& operator=(const PluginOut&) = delete;

  T** out() { return &m_p; }
  const T* get() const { return m_p; }

 private:
  QuonlibsecurityLite103::CSSOWrapper& m_wrapper;
  T* m_p = nullptr;
};

using PluginText =
    PluginOut<char16_t, &QuonlibsecurityLite103::CSSOWrapper::FreeString>;
using PluginChain = PluginOut<linkedParasList,
                              &QuonlibsecurityLite103::CSSOWrapper::FreeParams>;

}  // namespace ssotool

#endif  // SSOTOOL_PLUGIN_OUT_H_
