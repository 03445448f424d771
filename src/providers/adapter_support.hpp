#pragma once
// Small pieces the three adapters share: reading fields of an API's JSON, the text of an error
// answer, and building requests for the HTTP client.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "util/json.hpp"

namespace velmora::providers {

// The text at `key` of an object; empty when the value is absent, null or not text.
std::string string_field(const Json& object, std::string_view key);

// The service's own message in an error answer ({"error": {"message": ...}}); otherwise the body as
// text (invalid UTF-8 replaced), cut to `limit` code points.
std::string error_message(std::string_view body, std::size_t limit = 500);

// A tool call's arguments from their JSON text: none (blank text, or null) is an empty object; text
// that is not a JSON object gives the marker {"_invalid_json": text}, which the agent answers with an
// error result for the model, so a damaged call never runs with arguments it did not ask for.
Json tool_arguments(std::string_view text);

// Whether an error answer refuses the request for its size: 413, or a 400 or 422 whose body speaks of
// too many images, too long a prompt or an exceeded context (the wording of each wire's services).
bool refuses_size(unsigned status, std::string_view body);

// A POST of a JSON body.
net::Request json_post(std::string url, std::vector<std::pair<std::string, std::string>> headers, const Json& body);

// Whether a status means success.
inline bool ok_status(unsigned status) { return status >= 200 && status < 300; }

}  // namespace velmora::providers
