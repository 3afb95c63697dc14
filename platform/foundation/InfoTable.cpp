/*
 * Parses an ini file line by line into a sorted map and picks a service name out of such a map. A
 * line is trimmed first, then sorted into comment, section header or entry, and a value loses its
 * quotes last. Nothing is kept between calls.
 */
#include "platform/foundation/InfoTable.h"

#include "platform/foundation/Posix.h"

#include <fstream>
#include <sstream>

namespace fw {

namespace {

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string unquoted(std::string_view value) {
  // A lone quote is both front and back, so the size check keeps it as it stands.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // The text a\"b\n becomes a"b\n: a backslash before any other character stays.
    if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\')) ++i;
    out += inner[i];
  }
  return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readInfoTable(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) return std::nullopt;
  std::map<std::string, std::string> values;
  bool inInfo = false;
  std::string raw;
  while (std::getline(input, raw)) {
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Another header ends the section, and a second [Info] resumes it.
      inInfo = trimmed(line.substr(1, line.size() - 2)) == "Info";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inInfo || equals == std::string_view::npos || equals == 0) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    // The split is at the first '=', so "a=b=c" stores "b=c" under "a".
    if (!key.empty()) values[std::string(key)] = unquoted(trimmed(line.substr(equals + 1)));
  }
  if (input.bad()) return std::nullopt;
  return values;
}

std::string pluginServiceNameIn(const std::map<std::string, std::string>& table, std::string_view builtIn) {
  const auto it = table.find("PluginServiceName");
  if (it != table.end() && posix::isServiceName(it->second)) return it->second;
  return std::string(builtIn);
}

}  // namespace fw
