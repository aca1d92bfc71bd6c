// The broker URL and the credentials for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mqtt/BrokerConfig.h"

namespace ms::mqtt {
namespace {

TEST(BrokerUrlTest, AcceptsMqttAndMqttsWithDefaultAndGivenPorts) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"mqtt://broker.example", false, "broker.example", 1883},
        {"mqtts://broker.example", true, "broker.example", 8883},
        {"mqtt://127.0.0.1:11883", false, "127.0.0.1", 11883},
        {"mqtts://host-1:8884/", true, "host-1", 8884},
        {"mqtt://[::1]", false, "::1", 1883},
        {"mqtts://[fe80::1]:9000", true, "fe80::1", 9000},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto url = ParseBrokerUrl(c.url, error);
        ASSERT_TRUE(url) << c.url << ": " << error;
        EXPECT_EQ(url->tls, c.tls) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
    }
    std::string error;
    EXPECT_EQ(BrokerUrlText(*ParseBrokerUrl("mqtt://[::1]:5", error)), "mqtt://[::1]:5");
}

TEST(BrokerUrlTest, RefusesEverythingElseWithAMessage) {
    const char* bad[] = {
        "",  "broker:1883", "http://broker", "tcp://broker:1883", "mqtt://", "mqtt://:1883",
        "mqtt://broker:", "mqtt://broker:0", "mqtt://broker:65536", "mqtt://broker:12ab",
        "mqtt://[::1", "mqtt://[::1]x", "mqtt://[zz]:1", "mqtt://bro ker", "mqtt://broker/path",
        "mqtt://user:secret@broker",
    };
    for (const char* url : bad) {
        std::string error;
        EXPECT_FALSE(ParseBrokerUrl(url, error)) << url;
        EXPECT_FALSE(error.empty()) << url;
    }
    std::string error;
    ParseBrokerUrl("mqtt://user:secret@broker", error);
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

class CredentialsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("meterscope-mqtt-cred-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string write(const std::string& text, mode_t mode) {
        const auto path = folder_ / "credentials";
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path.string();
    }
    std::filesystem::path folder_;
};

TEST_F(CredentialsFileTest, ReadsUserAndPasswordFromAnOwnerOnlyFile) {
    std::string error;
    const auto c = ReadCredentialsFile(
        write("# broker login\n\nusername=meters\npassword= p=ss word \n", 0600), error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->username, "meters");
    EXPECT_EQ(c->password, " p=ss word ");  // everything after the first '='
}

TEST_F(CredentialsFileTest, RefusesFilesOthersMayReadAndBrokenFilesWithoutShowingThePassword) {
    struct Case {
        const char* text;
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {"username=meters\npassword=hunter2\n", 0644, "chmod 600"},
        {"username=meters\npassword=hunter2\n", 0640, "chmod 600"},
        {"password=hunter2\n", 0600, "no username"},
        {"username=meters\nhunter2\n", 0600, "Line 2"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadCredentialsFile(write(c.text, c.mode), error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(ReadCredentialsFile((folder_ / "missing").string(), error));
    EXPECT_NE(error.find("Cannot read"), std::string::npos) << error;
}

TEST(CredentialsEnvironmentTest, TakesUserAndPasswordFromTheEnvironment) {
    ::unsetenv(kUsernameVariable);
    ::unsetenv(kPasswordVariable);
    EXPECT_FALSE(CredentialsFromEnvironment());
    ::setenv(kUsernameVariable, "meters", 1);
    ::setenv(kPasswordVariable, "hunter2", 1);
    const auto c = CredentialsFromEnvironment();
    ::unsetenv(kUsernameVariable);
    ::unsetenv(kPasswordVariable);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->username, "meters");
    EXPECT_EQ(c->password, "hunter2");
}

}  // namespace
}  // namespace ms::mqtt
