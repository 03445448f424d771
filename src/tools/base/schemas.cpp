/*
 * Builds the tool lists for three model APIs by walking the registry and wrapping each spec's
 * name, description and parameter schema in the shape that API expects. Two of them pass the
 * schema through unchanged; the Gemini list first rewrites it through convert_value and
 * convert_object, which call each other down the nested schema and build a new value without
 * touching the registered one.
 */
#include "tools/base/schemas.hpp"

#include <string_view>

#include "tools/base/registry.hpp"

namespace velmora::tools {

namespace {

bool dropped_for_gemini(std::string_view key) {
  return key == "additionalProperties" || key == "default" || key == "$schema" || key == "examples" ||
         key == "title";
}

Json convert_value(const Json& value);

Json convert_object(const Json& schema) {
  Json out = Json::object();
  for (const auto& [key, value] : schema.items()) {
    if (dropped_for_gemini(key)) continue;
    // A list of types is cut to its first entry other than "null": ["null", "integer"] becomes
    // "integer", and a list with nothing but "null" falls back to "string".
    if (key == "type" && value.is_array()) {
      std::string type = "string";
      for (const Json& name : value)
        if (name != "null") {
          type = name.is_string() ? name.get<std::string>() : name.dump();
          break;
        }
      out[key] = type;
    } else if (key == "properties" && value.is_object()) {
      // Parameter names are kept whatever they are (a parameter may be called "title").
      Json properties = Json::object();
      for (const auto& [param, param_schema] : value.items()) properties[param] = convert_value(param_schema);
      out[key] = std::move(properties);
    } else {
      out[key] = convert_value(value);
    }
  }
  // An object schema without properties gets one placeholder, so a tool that takes no parameters
  // still declares "_" as an unused string.
  if (out.value("type", Json()) == "object") {
    auto it = out.find("properties");
    if (it == out.end() || it->empty())
      out["properties"] = Json{{"_", Json{{"type", "string"}, {"description", "unused"}}}};
  }
  return out;
}

Json convert_value(const Json& value) {
  if (value.is_object()) return convert_object(value);
  if (value.is_array()) {
    Json out = Json::array();
    // Schemas can sit inside lists, as under anyOf, so each item is converted too; plain items
    // such as enum strings come back unchanged.
    for (const Json& item : value) out.push_back(convert_value(item));
    return out;
  }
  return value;
}

}  // namespace

Json gemini_schema(const Json& schema) { return convert_value(schema); }

Json openai_tools() {
  Json tools = Json::array();
  for (const ToolSpec& spec : REGISTRY)
    tools.push_back({{"type", "function"},
                     {"function", {{"name", spec.name}, {"description", spec.description}, {"parameters", spec.parameters}}}});
  return tools;
}

Json anthropic_tools() {
  Json tools = Json::array();
  for (const ToolSpec& spec : REGISTRY)
    tools.push_back({{"name", spec.name}, {"description", spec.description}, {"input_schema", spec.parameters}});
  return tools;
}

Json gemini_tools() {
  Json declarations = Json::array();
  for (const ToolSpec& spec : REGISTRY)
    declarations.push_back(
        {{"name", spec.name}, {"description", spec.description}, {"parameters", gemini_schema(spec.parameters)}});
  // All declarations share one wrapper object, so the outer list has a single element however many
  // tools are registered.
  return Json::array({Json{{"function_declarations", std::move(declarations)}}});
}

}  // namespace velmora::tools
