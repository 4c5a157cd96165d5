#include "tools/ssotool/plugin/provider_parameters.h"

#include <string_view>

#include "tamlib/trace.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/plugin/parameter_chain.h"
#include "tools/ssotool/plugin/plugin_out.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOWrapper;

struct AttributeBit {
  int32_t bit;
  const char* name;
  const char* meaning;
};

constexpr AttributeBit kAttributeBits[] = {
    {kRequiredAttribute, "required",
     "the provider needs at least one of the parameters marked so"},
    {kSecretAttribute, "secret",
     "the value is a secret: it must travel marked so and is never shown"},
    {kPrefixAttribute, "prefix",
     "the name is a prefix that a user name (and more) completes"},
};

// Only the low 8 bits of a node's attribute reach a provider.
constexpr int32_t kAttributeMask = 0xff;

std::string Hex(int32_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[(byte >> 4) & 0xf] + kDigits[byte & 0xf];
}

std::string SpelledOut(int32_t attribute) {
  std::string words;
  const auto add = [&words](const std::string& word) {
    words += (words.empty() ? "" : ", ") + word;
  };
  int32_t rest = attribute;
  for (const AttributeBit& known : kAttributeBits) {
    if ((rest & known.bit) != 0) add(known.name);
    rest &= ~known.bit;
  }
  for (int32_t bit = 1; bit <= kAttributeMask; bit <<= 1) {
    if ((rest & bit) != 0) add("bit " + Hex(bit));
  }
  return words.empty() ? "no attribute bits" : words;
}

std::string TextOf(const char16_t* text) {
  return text != nullptr ? Utf8(text) : std::string();
}

std::string ParameterLine(const linkedParasList& node) {
  const int32_t attribute = node.attribute & kAttributeMask;
  const std::string line =
      (node.name != nullptr ? Quoted(Utf8(node.name)) : "(no name)") + ": " +
      SpelledOut(attribute) + " (attribute " + Hex(attribute) + ")";
  const std::string value = TextOf(node.value);
  if (value.empty()) return line;
  if ((attribute & kSecretAttribute) != 0) {
    return line + ", a default that is not shown (secret)";
  }
  return line + ", default " + Quoted(value);
}

// Notes whether the wrapper reported that the plug-in's GetMessageContent
// failed, which is all it says of that failure. Passes every report on to
// the sink it replaced.
class MessageContentWatch : public TamLib201::TraceSink {
 public:
  MessageContentWatch() : m_previous(TamLib201::SetTraceSink(this)) {}
  ~MessageContentWatch() override { TamLib201::SetTraceSink(m_previous); }
  MessageContentWatch(const MessageContentWatch&) = delete;
  MessageContentWatch& operator=(const MessageContentWatch&) = delete;

  bool WantsTrace(int level, const char16_t* source) override {
    return m_previous != nullptr && m_previous->WantsTrace(level, source);
  }
  void Trace(const TamLib201::SWCharString& text) override {
    if (m_previous != nullptr) m_previous->Trace(text);
  }
  void Assert(const char16_t* source, int line, const char* condition,
              const TamLib201::SWCharString& message) override {
    if (std::u16string_view(message.c_str()) == u"GetMessageContent failed.") {
      m_failed = true;
    }
    if (m_previous != nullptr) {
      m_previous->Assert(source, line, condition, message);
    }
  }

  bool failed() const { return m_failed; }

 private:
  TamLib201::TraceSink* const m_previous;
  bool m_failed = false;
};

}  // namespace

std::vector<std::string> ParameterLines(const linkedParasList* chain) {
  std::vector<std::string> lines;
  for (const linkedParasList* node = chain; node != nullptr;
       node = node->next) {
    lines.push_back(ParameterLine(*node));
  }
  return lines;
}

std::vector<std::string> AttributeLegend() {
  std::vector<std::string> lines;
  for (const AttributeBit& known : kAttributeBits) {
    lines.push_back(std::string(known.name) + " (" + Hex(known.bit) +
                    "): " + known.meaning);
  }
  return lines;
}

std::optional<std::string> MessageText(CSSOWrapper& wrapper, int32_t code) {
  char16_t* text = nullptr;
  {
    MessageContentWatch watch;
    wrapper.GetMessageContent(code, &text);
    if (watch.failed()) return std::nullopt;
  }
  PluginText held(wrapper);
  *held.out() = text;
  if (text == nullptr) return std::nullopt;
  return Utf8(text);
}

}  // namespace ssotool
