// registry_samples.h: the sample registry files that the installed providers
// come with, found relative to the running ssotool (which the packages
// install beside them), for check to name when no registry is read.
//
// Thread safety: stateless.
#ifndef SSOTOOL_REGISTRY_SAMPLES_H_
#define SSOTOOL_REGISTRY_SAMPLES_H_

#include <string>
#include <vector>

namespace ssotool {

// <datadir>/quonsecurity/providers/<name>/registry.ini.sample of the tree
// this ssotool is installed in, sorted; empty when there are none (in a
// build tree, for example).
std::vector<std::string> InstalledRegistrySamples();

}  // namespace ssotool

#endif  // SSOTOOL_REGISTRY_SAMPLES_H_
