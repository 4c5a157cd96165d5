/*
 * Dumps the object compactly into one string, so that the line reaches StandardOutput() in a
 * single Write.
 */
#include "tools/ssotool/cli/json_line.h"

#include "tools/ssotool/cli/io.h"

namespace ssotool {

void WriteJsonLine(const nlohmann::ordered_json& object) {
  StandardOutput().Write(
      object.dump(-1, ' ', false,
                  nlohmann::ordered_json::error_handler_t::replace) +
      "\n");
}

}  // namespace ssotool
