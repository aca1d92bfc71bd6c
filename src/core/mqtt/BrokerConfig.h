#pragma once
// Where the readings go: the broker URL and the credentials for it.
#include <optional>
#include <string>
#include <string_view>

namespace ms::mqtt {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;
// Environment variables that hold the user name and password for the broker.
inline constexpr const char* kUsernameVariable = "METERSCOPE_MQTT_USERNAME";
inline constexpr const char* kPasswordVariable = "METERSCOPE_MQTT_PASSWORD";

struct BrokerUrl {
    bool tls = false;  // mqtts://
    std::string host;  // name or address, an IPv6 address without its brackets
    int port = kMqttPort;
};

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (an IPv6 address in brackets, a trailing
// "/" allowed). Anything else is refused with the reason in `error`.
std::optional<BrokerUrl> ParseBrokerUrl(std::string_view url, std::string& error);
// The URL back as text, for messages ("mqtt://[::1]:1883").
std::string BrokerUrlText(const BrokerUrl& url);

struct Credentials {
    std::string username;
    std::string password;
    bool empty() const { return username.empty() && password.empty(); }
};

// Reads "username=..." and "password=..." lines (blank lines and lines starting with '#'
// are skipped; the value is everything after the first '=', kept as it is). A file that
// group or others may read is refused, as is a file without a user name. On failure
// returns nothing and says why in `error`, never quoting the password.
std::optional<Credentials> ReadCredentialsFile(const std::string& path, std::string& error);
// METERSCOPE_MQTT_USERNAME and METERSCOPE_MQTT_PASSWORD; nothing when the user name is
// not set.
std::optional<Credentials> CredentialsFromEnvironment();

}  // namespace ms::mqtt
