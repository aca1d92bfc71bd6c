#pragma once
// The key options of the command-line programs, read the same way by each of them:
//   --key HEX      one key for every telegram whose meter has none of its own
//   --keys FILE    a key per meter, in the keys file's lines (crypto/KeyStore.h)
//   --project DIR  the keys file of a project folder, as the window keeps it
// Messages never quote a key nor the line that holds it; the caller puts its program's
// name in front.
#include <filesystem>
#include <string>

#include "crypto/KeyStore.h"

namespace ms::cli {

// --key HEX: `text` becomes the default key of `keys`. The text is wiped as soon as it
// has been read, good or not, so that the key leaves the process's arguments (which
// other users see in the process list). Empty on success, else the message.
std::string TakeKeyArgument(char* text, crypto::KeyStore& keys);

// --keys FILE: the file's keys are added to `keys` (nothing is added from a bad file).
// Empty on success, else the message, naming the file and the line (a missing file whose
// name is a key is not named). `warning` is set when
// other users can read the file, else left as it is.
std::string TakeKeysFile(const std::filesystem::path& file, crypto::KeyStore& keys,
                         std::string& warning);

// --project DIR: the keys of the project in `folder` (its keys file beside the project
// file) added to `keys`, as TakeKeysFile; a project without a keys file has no keys. A
// folder without a project file is refused, so that a mistyped folder is not taken for a
// project without keys.
std::string TakeProjectKeys(const std::filesystem::path& folder, crypto::KeyStore& keys,
                            std::string& warning);

}  // namespace ms::cli
