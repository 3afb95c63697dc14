#pragma once

// The reader of the application's information table (Info.ini), in plain C++ for every program
// that needs a value of it: the application (through Info), the GStreamer plug-in.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The entries of the "[Info]" section of the file at `path`, or nothing when it cannot be read.
// The file is read as any ini reader reads it: UTF-8 text, one "key=value" a line, key and value
// without the white space around them; lines starting with ';' or '#' are comments; a later
// entry replaces an earlier one. A value wholly in double quotes (as older tables were written)
// loses them, and inside them a backslash makes the quote or backslash after it plain.
std::optional<std::map<std::string, std::string>> readInfoTable(const std::string& path);

// The table's "PluginServiceName" when it is a valid service name (posix::isServiceName), else
// `builtIn`.
std::string pluginServiceNameIn(const std::map<std::string, std::string>& table, std::string_view builtIn);

}  // namespace fw
