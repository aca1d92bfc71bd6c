#include "KeyOptions.h"

#include <cstring>

#include "project/ProjectFiles.h"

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

std::string TakeProjectKeys(const std::filesystem::path& folder, crypto::KeyStore& keys,
                            std::string& warning) {
    std::error_code ec;
    if (!std::filesystem::exists(folder / kProjectFileName, ec))
        return "the folder " + folder.string() + " holds no project (" + kProjectFileName + ")";
    const std::filesystem::path file = folder / crypto::kKeysFileName;
    if (!std::filesystem::exists(file, ec)) return {};
    return TakeKeysFile(file, keys, warning);
}

}  // namespace ms::cli
