// Texts the ensemble's messages and records share: reals written exactly, why a file could not be
// opened.
#pragma once

#include <filesystem>
#include <string>

namespace kalventro::ensemble {

// Shortest decimal text that reads back as the same double.
std::string exact(double value);

// Why the file at `path` could not be opened, for a message that starts "SHOWN cannot be read":
// ": " and the system's reason for `error` (an errno value, 0 when unknown), and the path it was
// looked for at, resolved, where that is not the name shown.
std::string why_unreadable(const std::string& shown, const std::filesystem::path& path, int error);

}  // namespace kalventro::ensemble
