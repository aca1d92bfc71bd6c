#include "KeyOptions.h"

#include <cstring>

namespace ms::cli {

std::string TakeKeyArgument(char* text, crypto::KeyStore& keys) {
    auto key = crypto::MeterKey::FromHex(text);
    crypto::Wipe(text, std::strlen(text));
    if (!key) return "--key: the key must be 32 hexadecimal digits";
    keys.SetDefaultKey(*key);
    return {};
}

std::string TakeKeysFile(const std::filesystem::path& file, crypto::KeyStore& keys,
                         std::string& warning) {
    std::error_code ec;
    // A key typed where the file belongs: the message about a missing file would quote it.
    if (!std::filesystem::exists(file, ec) && crypto::MeterKey::FromHex(file.string()))
        return "--keys takes a keys file, not a key";
    std::string error;
    if (!crypto::LoadKeysFile(file, keys, error)) return error;
    if (crypto::KeysFileIsOpenToOthers(file))
        warning = file.string() + " can be read by other users; make it owner-only (chmod 600)";
    return {};
}

}  // namespace ms::cli
