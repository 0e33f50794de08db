#include "providers/writers/settings_text.hpp"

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
      if (!out.empty()) out += '.';
      out += step.key;
    }
  }
  return out;
}

}  // namespace kavio
