// The size of the firmware image SetupDriver.efi, from its section table,
// and of each driver module's code in it, from the link map beside it.
#pragma once

#include <filesystem>

namespace bench {

// Prints the image's sections, then each module's code (the .text bytes of
// its object, by driver directory) and the format engines' share. False,
// with a message, when the image or its map cannot be read.
bool PrintImageSizes(const std::filesystem::path& image, const std::filesystem::path& map,
                     const std::filesystem::path& driver_sources);

}  // namespace bench
