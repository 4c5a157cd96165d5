#include "tools/ssotool/plugin/loaded_plugin.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "QUONSecurityLite/SSOException.h"
#include "tools/ssotool/cli/text.h"
#include "tools/ssotool/cli/tool_errors.h"

namespace ssotool {
namespace {

using QuonlibsecurityLite103::CSSOException;
using QuonlibsecurityLite103::CSSOWrapper;

constexpr char kRegistryVariable[] = "TAMLIB_REGISTRY";

}  // namespace

PrivateRegistry::PrivateRegistry(const std::string& directory) {
  if (directory.find_first_of("\r\n") != std::string::npos) {
    throw ToolFailure("the plug-in directory " + Quoted(directory) +
                      " holds a line break, which a registry file cannot "
                      "carry");
  }
  const char* tmp = getenv("TMPDIR");
  m_dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
          "/ssotool-registry-XXXXXX";
  if (mkdtemp(m_dir.data()) == nullptr) {
    throw ToolFailure("cannot create a directory for the registry file: " +
                      std::string(std::strerror(errno)));
  }
  m_file = m_dir + "/registry.ini";
  const mode_t previous = umask(077);
  std::ofstream out(m_file, std::ios::trunc);
  out << "[Korvane]\nPath=" << directory << "\n";
  out.close();
  umask(previous);
  if (!out || setenv(kRegistryVariable, m_file.c_str(), 1) != 0) {
    Remove();
    throw ToolFailure("cannot write the registry file " + m_file);
  }
}

PrivateRegistry::~PrivateRegistry() { Remove(); }

void PrivateRegistry::Remove() {
  unlink(m_file.c_str());
  rmdir(m_dir.c_str());
}

LoadedPlugin::LoadedPlugin(const std::optional<std::string>& directory)
    : m_wrapper(new CSSOWrapper()) {
  std::optional<PrivateRegistry> registry;
  if (directory) registry.emplace(*directory);
  m_wrapper->InitPackage();
}

LoadedPlugin::~LoadedPlugin() {
  try {
    m_wrapper->TermPackage();
  } catch (const CSSOException&) {
  }
}

std::unique_ptr<LoadedPlugin> LoadPlugin(
    const std::optional<std::string>& directory) {
  try {
    return std::make_unique<LoadedPlugin>(directory);
  } catch (const CSSOException& xn) {
    throw ToolFailure("cannot load the SSO provider plug-in: " + Describe(xn));
  }
}

}  // namespace ssotool
