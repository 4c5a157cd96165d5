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

class PluginText {
 public:
  explicit PluginText(QuonlibsecurityLite103::CSSOWrapper& wrapper)
      : m_wrapper(wrapper) {}
  ~PluginText() {
    try {
      if (m_pText != nullptr) m_wrapper.FreeString(m_pText);
    } catch (const QuonlibsecurityLite103::CSSOException&) {
    }
  }
  PluginText(const PluginText&) = delete;
  PluginText& operator=(const PluginText&) = delete;

  char16_t** out() { return &m_pText; }
  const char16_t* get() const { return m_pText; }

 private:
  QuonlibsecurityLite103::CSSOWrapper& m_wrapper;
  char16_t* m_pText = nullptr;
};

class PluginChain {
 public:
  explicit PluginChain(QuonlibsecurityLite103::CSSOWrapper& wrapper)
      : m_wrapper(wrapper) {}
  ~PluginChain() {
    try {
      if (m_pChain != nullptr) m_wrapper.FreeParams(m_pChain);
    } catch (const QuonlibsecurityLite103::CSSOException&) {
    }
  }
  PluginChain(const PluginChain&) = delete;
  PluginChain& operator=(const PluginChain&) = delete;

  linkedParasList** out() { return &m_pChain; }
  const linkedParasList* get() const { return m_pChain; }

 private:
  QuonlibsecurityLite103::CSSOWrapper& m_wrapper;
  linkedParasList* m_pChain = nullptr;
};

}  // namespace ssotool

#endif  // SSOTOOL_PLUGIN_OUT_H_
