// A database image (firmware/shared/hii/db_image.h) made into a database
// again on the host: each record registered with NewPack (its languages as
// one string group with every token's current text, its form set's
// registered op-codes, its variable and other packs), then every label's
// insertions put back with UpdateForm, then the current language. The read
// side of the result (handles, texts, op-codes, labels, forms) is that of
// the database the image was written from, so the simulator's export code
// writes the same document for both.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sim/hii/hii_database.h"

namespace sim {

// Null with *error naming the first fault (a malformed image, or a record
// the database refuses).
std::unique_ptr<HiiDatabase> ReplayImage(std::span<const uint8_t> image, PoolHooks pool, std::string* error);

}  // namespace sim
