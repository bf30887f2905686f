#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/settings.h"

// Process-wide settings changed for one test and put back, in reverse order, when the test
// ends (or at Restore()), so that no test sees another's values. Number settings are parsed
// again after each change, as the loader would have.
class SettingOverrides {
 public:
  SettingOverrides() = default;
  SettingOverrides(const SettingOverrides&) = delete;
  SettingOverrides& operator=(const SettingOverrides&) = delete;
  ~SettingOverrides() { Restore(); }

  void Set(std::string& setting, std::string value) {
    Keep(setting);
    setting = std::move(value);
    common::ParseNumbers();
  }
  // Puts the setting's present value back at the end, whatever the test assigns meanwhile.
  void Keep(std::string& setting) { saved_.emplace_back(&setting, setting); }

  void Restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) *it->first = std::move(it->second);
    saved_.clear();
    common::ParseNumbers();
  }

 private:
  std::vector<std::pair<std::string*, std::string>> saved_;
};
