// json_line.h: how ssotool writes a JSON object: on one line of the checked
// standard output. Texts that are not valid UTF-8 have their bad bytes
// replaced, so that the line is always valid JSON.
//
// Thread safety: as StandardOutput(), one thread.
#ifndef SSOTOOL_JSON_LINE_H_
#define SSOTOOL_JSON_LINE_H_

#include <nlohmann/json.hpp>

namespace ssotool {

void WriteJsonLine(const nlohmann::ordered_json& object);

}  // namespace ssotool

#endif  // SSOTOOL_JSON_LINE_H_
