#pragma once

#include "DuvoKit/Input/HeldInput.h"

#include <optional>
#include <string>

// The host's record of held input (`HeldInput`) on disk, and letting go of what it names.
namespace duvo::HeldInputFile {

// Replaces the record atomically (readers see the old file or the new one); an empty record
// removes the file. False when it could not be written. No fsync: the record must outlive the
// process, not the machine, and it is written before every press.
bool write(const HeldInput& held);

// The record; none when there is no file.
std::optional<HeldInput> read();

// Lets go, on the X server the environment names, of what a record left by an earlier run
// names: its keys and buttons come up, and the keycodes it bound that still carry its symbols
// are emptied; then the file goes. The text says what was released, for the event log; ""
// when there was nothing to release, or no X server to release it on (the record then stays).
std::string release();

}  // namespace duvo::HeldInputFile
