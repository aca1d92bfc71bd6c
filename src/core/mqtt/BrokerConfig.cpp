#include "mqtt/BrokerConfig.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace ms::mqtt {

namespace {

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool HostCharacters(std::string_view s) {
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool Ipv6Characters(std::string_view s) {
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                        (c >= '0' && c <= '9') || c == ':' || c == '.';
        if (!ok) return false;
    }
    return s.find(':') != std::string_view::npos;
}

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

std::optional<BrokerUrl> ParseBrokerUrl(std::string_view url, std::string& error) {
    const std::string shown(url);
    BrokerUrl out;
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        out.tls = true;
        out.port = kMqttsPort;
        rest = url.substr(8);
    } else {
        error = "Not an MQTT broker URL: \"" + shown +
                "\" (expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT])";
        return std::nullopt;
    }
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.find('@') != std::string_view::npos) {
        error = "The MQTT broker URL takes no user name or password; give them in a file or "
                "in METERSCOPE_MQTT_USERNAME and METERSCOPE_MQTT_PASSWORD";
        return std::nullopt;
    }
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || !Ipv6Characters(rest.substr(1, close - 1))) {
            error = "Bad IPv6 address in the MQTT broker URL \"" + shown + "\"";
            return std::nullopt;
        }
        out.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                error = "Unexpected text after the address in the MQTT broker URL \"" + shown + "\"";
                return std::nullopt;
            }
            port = rest.substr(1);
            if (port.empty()) port = "x";
        }
    } else {
        const std::size_t colon = rest.find(':');
        out.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) port = "x";
        }
        if (out.host.empty() || !HostCharacters(out.host)) {
            error = out.host.empty() ? "No host in the MQTT broker URL \"" + shown + "\""
                                     : "Bad host in the MQTT broker URL \"" + shown + "\"";
            return std::nullopt;
        }
    }
    if (!port.empty()) {
        int value = 0;
        if (AllDigits(port) && port.size() <= 5) value = std::atoi(std::string(port).c_str());
        if (value < 1 || value > 65535) {
            error = "Bad port in the MQTT broker URL \"" + shown + "\" (1 to 65535)";
            return std::nullopt;
        }
        out.port = value;
    }
    return out;
}

std::string BrokerUrlText(const BrokerUrl& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    return std::string(url.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + url.host +
           (v6 ? "]" : "") + ":" + std::to_string(url.port);
}

std::optional<Credentials> ReadCredentialsFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "Cannot read the MQTT credentials file " + path;
        return std::nullopt;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = "The MQTT credentials file " + path +
                " may be read by others; allow only its owner (chmod 600)";
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        error = "Cannot read the MQTT credentials file " + path;
        return std::nullopt;
    }
    Credentials c;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const std::size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? trimmed : Trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        if (eq != std::string::npos && key == "username") {
            c.username = value;
        } else if (eq != std::string::npos && key == "password") {
            c.password = value;
        } else {
            // The line is not quoted: it may be a password written without its key.
            error = "Line " + std::to_string(number) + " of the MQTT credentials file " + path +
                    " is neither username=... nor password=...";
            return std::nullopt;
        }
    }
    if (c.username.empty()) {
        error = "The MQTT credentials file " + path + " has no username=... line";
        return std::nullopt;
    }
    return c;
}

std::optional<Credentials> CredentialsFromEnvironment() {
    const char* user = std::getenv(kUsernameVariable);
    if (user == nullptr || *user == '\0') return std::nullopt;
    const char* password = std::getenv(kPasswordVariable);
    return Credentials{user, password != nullptr ? password : ""};
}

}  // namespace ms::mqtt
