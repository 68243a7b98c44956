#pragma once
// Small ASCII helpers for protocol texts (header names, charsets, program ids), where only the
// ASCII letters fold and only blanks trim.

#include <string>
#include <string_view>

namespace ascii {

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Spaces and tabs removed at both ends.
inline std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace ascii
