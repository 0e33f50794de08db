/*
 * Builds paths into a settings file and turns them into display text or into JSON and back; both
 * JSON functions must keep the same step format, or stored paths stop reading.
 */
#include "providers/writers/settings_text.hpp"

#include <nlohmann/json.hpp>

namespace kavio {

SettingsPath settings_path(std::initializer_list<std::string_view> names) {
  SettingsPath path;
  path.reserve(names.size());
  for (auto name : names) path.push_back(SettingsStep::member(std::string(name)));
  return path;
}

std::string describe_settings_path(const SettingsPath& path) {
  std::string out;
  for (const auto& step : path) {
    if (step.element) {
      out += "[" + step.element->first + "=" + step.element->second + "]";
    } else {
      // Steps a, {id, m1}, name give "a[id=m1].name": the first name gets no dot.
      if (!out.empty()) out += '.';
      out += step.key;
    }
  }
  return out;
}

nlohmann::json settings_path_json(const SettingsPath& path) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& step : path) {
    // Each inner pair starts with a string, so nlohmann builds an object here, not an array.
    if (step.element) out.push_back(nlohmann::json{{"where", step.element->first}, {"is", step.element->second}});
    else out.push_back(step.key);
  }
  return out;
}

std::optional<SettingsPath> settings_path_from_json(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  SettingsPath path;
  for (const auto& step : j) {
    if (step.is_string()) {
      path.push_back(SettingsStep::member(step.get<std::string>()));
    } else if (step.is_object() && step.contains("where") && step["where"].is_string() && step.contains("is") &&
               step["is"].is_string()) {
      path.push_back(SettingsStep::where(step["where"].get<std::string>(), step["is"].get<std::string>()));
    } else {
      // One unreadable step rejects the whole path, as a shortened one would name another value;
      // an empty array still yields an empty path.
      return std::nullopt;
    }
  }
  return path;
}

}  // namespace kavio
