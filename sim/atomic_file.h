// Writes a state file so that a crash leaves either the old or the new
// contents: the bytes go to a temporary file in the same directory, which is
// flushed to disk and then renamed over the target.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Called with the temporary file after it is complete and before the rename;
// tests use it to stop a save half-way.
using BeforeRenameHook = std::function<void(const std::filesystem::path& temporary)>;

// Throws std::system_error when the file cannot be written.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         const BeforeRenameHook& before_rename = {});

// The whole file, or nullopt when it does not exist. Throws
// std::system_error when it exists but cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

}  // namespace sim
