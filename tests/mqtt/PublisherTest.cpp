// The publisher against Debian's Mosquitto broker on 127.0.0.1: retained readings, the
// availability topic with its last will, discovery configs, a broker that restarts,
// credentials and TLS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "MeterFrames.h"
#include "MiniJson.h"
#include "Mosquitto.h"
#include "mqtt/Publisher.h"

namespace ms::mqtt {
namespace {

using namespace std::chrono_literals;
using test::Json;

constexpr const char* kPrefix = "meters/test";
// Whole seconds, so that the offsets used below are easy to follow: kReadAt + 10000 is
// 03:42:13.000Z.
constexpr std::int64_t kReadAt = 1765770123000;

// Gives each test its own folder and port. The broker is not started in SetUp, because some tests
// need a special configuration or a publisher that starts before any broker is there. The
// publishers are locals of the test bodies, so they are gone before the fixture members their
// callbacks use.
class PublisherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping leaves SetUp at once and the test body is not run, but TearDown still is, with
        // broker_ null and folder_ empty.
        if (!std::filesystem::exists(mstest::kMosquitto)) GTEST_SKIP() << "mosquitto is not installed";
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("meterscope-mqtt-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by an earlier run is emptied first.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // Chosen once per test and kept, so that a broker started again is found at the address
        // the publisher already has.
        port_ = mstest::MosquittoBroker::FreePort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        // The broker goes before the folder it was given. The error code overload below keeps a
        // failed clean-up from throwing out of TearDown.
        broker_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Also used for a restart. The new broker object is built before the assignment destroys the
    // old one, so a test has to call stop() on the running broker first to free the port. The
    // ASSERT leaves only this helper, not the calling test.
    void startBroker(const std::string& extra = "allow_anonymous true") {
        broker_ = std::make_unique<mstest::MosquittoBroker>(folder_, port_, extra);
        ASSERT_TRUE(broker_->start()) << broker_->log();
    }

    PublisherOptions options() const {
        PublisherOptions o;
        o.broker.host = "127.0.0.1";
        o.broker.port = port_;
        o.prefix = kPrefix;
        // One second for both limits keeps reconnecting well inside the 20 s that the tests wait
        // for it.
        o.reconnectDelayMinSeconds = 1;
        o.reconnectDelayMaxSeconds = 1;
        return o;
    }

    // Keeps the publisher's events for the test to look at.
    void record(Publisher& p) {
        // Set before start(), so that the first events are caught too. The lock lets the test read
        // the text while the publisher may still be adding to it.
        p.onEvent = [this](const std::string& text) {
            std::lock_guard lock(eventsMutex_);
            events_ += text + "\n";
        };
    }
    // Returns a copy made under the lock, so the caller can search it without holding the mutex.
    std::string events() {
        std::lock_guard lock(eventsMutex_);
        return events_;
    }

    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<mstest::MosquittoBroker> broker_;
    std::mutex eventsMutex_;
    std::string events_;
};

// An empty payload, which waitFor gives when nothing fitting came, counts as "not this state" and
// never reaches the parser.
bool IsState(const std::string& payload, const std::string& state) {
    return !payload.empty() && test::ParseJson(payload)["state"].str == state;
}

TEST_F(PublisherTest, PublishesRetainedReadingAvailabilityAndDiscovery) {
    startBroker();
    const TSlaveM_bus meter = mstest::CorpusMeter(mstest::kHeatMeter);
    Publisher publisher(options());
    record(publisher);
    // An empty string means that the publisher has started, not that it is connected. For that
    // there is waitConnected.
    ASSERT_EQ(publisher.start(), "");
    ASSERT_TRUE(publisher.waitConnected(10s)) << publisher.lastError();
    publisher.publishReading("31425084", meter, kReadAt);
    // Nothing may be left in the queue before the subscriber joins, or it would receive some
    // messages live and the check of the retained flag below would fail.
    ASSERT_TRUE(publisher.waitIdle(10s));

    // A client that comes later gets everything as retained messages.
    mstest::Subscriber sub(port_, {std::string(kPrefix) + "/#", "homeassistant/#"});
    EXPECT_EQ(sub.waitFor(std::string(kPrefix) + "/status"), "online");
    const std::string reading = sub.waitFor(std::string(kPrefix) + "/31425084");
    ASSERT_FALSE(reading.empty());
    const Json j = test::ParseJson(reading);
    EXPECT_EQ(j["header"]["identification"].str, "31425084");
    EXPECT_EQ(j["header"]["manufacturer"].str, "ZRM");
    EXPECT_EQ(j["time"].str, "2025-12-15T03:42:03.000Z");
    EXPECT_EQ(j["records"].arr[0]["unit"].str, "kWh");
    EXPECT_TRUE(IsState(sub.waitFor(std::string(kPrefix) + "/31425084/state"), "ok"));

    const auto expected = DiscoveryConfigs("homeassistant", kPrefix, "31425084", meter);
    ASSERT_FALSE(expected.empty());
    // Messages arrive one by one, so the test waits for the last expected config before it counts
    // them.
    ASSERT_FALSE(sub.waitFor(expected.back().topic).empty());
    const auto configs = sub.onTopicPrefix("homeassistant/sensor/");
    EXPECT_EQ(configs.size(), expected.size());
    // A broker sets the retain flag on what it sends for a new subscription, but not on what it
    // forwards to an existing one. This has to be checked before the second reading below goes
    // out.
    for (const auto& m : sub.messages()) EXPECT_TRUE(m.retained) << m.topic;
    std::map<std::string, int> classes;
    for (const auto& c : configs) {
        const Json config = test::ParseJson(c.payload);
        EXPECT_EQ(config["state_topic"].str, std::string(kPrefix) + "/31425084");
        classes[config["device_class"].str]++;
    }
    for (const char* dc : {"energy", "volume", "power", "volume_flow_rate", "temperature"})
        EXPECT_GT(classes[dc], 0) << dc;

    // Discovery goes out once per meter: a second reading sends the reading and state only.
    const std::size_t before = sub.messages().size();
    publisher.publishReading("31425084", meter, kReadAt + 10000);
    // The topic already holds the reading of 03:42:03, so the condition on the time is needed to
    // wait for the new one.
    ASSERT_FALSE(sub.waitFor(std::string(kPrefix) + "/31425084", [](const std::string& p) {
                        return test::ParseJson(p)["time"].str == "2025-12-15T03:42:13.000Z";
                    }).empty());
    ASSERT_TRUE(sub.waitFor(std::string(kPrefix) + "/31425084/state", [](const std::string& p) {
                    return test::ParseJson(p)["time"].str == "2025-12-15T03:42:13.000Z";
                }).size());
    EXPECT_EQ(sub.messages().size(), before + 2);

    // A clean stop says "offline" itself.
    publisher.stop();
    // After an orderly disconnect an MQTT broker throws the last will away, so "offline" can only
    // come from the publisher's own message here.
    EXPECT_EQ(sub.waitFor(std::string(kPrefix) + "/status",
                          [](const std::string& p) { return p == "offline"; }),
              "offline");
    // The port differs from run to run, so the text is compared only up to the colon.
    EXPECT_NE(events().find("Connected to the MQTT broker mqtt://127.0.0.1:"), std::string::npos)
        << events();
}

TEST_F(PublisherTest, FailedReadChangesTheStateButKeepsTheLastGoodReading) {
    startBroker();
    const TSlaveM_bus meter = mstest::CorpusMeter(mstest::kHeatMeter);
    Publisher publisher(options());
    ASSERT_EQ(publisher.start(), "");
    ASSERT_TRUE(publisher.waitConnected(10s)) << publisher.lastError();
    publisher.publishReading("P5", meter, kReadAt);
    // Uses the same state topic as the reading before it. The broker retains one message per
    // topic, so a late subscriber finds only this failure there, while the reading's own topic is
    // left alone.
    publisher.publishFailure("P5", kReadAt + 10000, "No answer from primary address 5");
    ASSERT_TRUE(publisher.waitIdle(10s));

    mstest::Subscriber sub(port_, {std::string(kPrefix) + "/#"});
    const std::string state = sub.waitFor(std::string(kPrefix) + "/P5/state");
    ASSERT_FALSE(state.empty());
    const Json s = test::ParseJson(state);
    EXPECT_EQ(s["state"].str, "failed");
    EXPECT_EQ(s["error"].str, "No answer from primary address 5");
    EXPECT_EQ(s["time"].str, "2025-12-15T03:42:13.000Z");
    const std::string reading = sub.waitFor(std::string(kPrefix) + "/P5");
    ASSERT_FALSE(reading.empty());
    // Still the time of the good read, ten seconds before the failure.
    EXPECT_EQ(test::ParseJson(reading)["time"].str, "2025-12-15T03:42:03.000Z");
    EXPECT_FALSE(test::ParseJson(reading).has("error"));
}

TEST_F(PublisherTest, LastWillSaysOfflineWhenThePublisherDies) {
    startBroker();
    // The publisher runs in a child that is killed without a word to the broker.
    int ready[2];
    // The child reports through this pipe that it is connected. The will is handed over when
    // connecting, so a kill before that would leave the broker with nothing to announce.
    ASSERT_EQ(::pipe(ready), 0);
    const PublisherOptions o = options();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Created after the fork on purpose: only the calling thread lives on in a child, so
        // threads started earlier by a publisher would be missing there.
        Publisher publisher(o);
        // Waiting for the empty queue as well makes sure that what was queued at connecting has
        // gone out before the parent hears of it.
        if (publisher.start().empty() && publisher.waitConnected(10s) && publisher.waitIdle(10s)) {
            const char ok = 1;
            (void)!::write(ready[1], &ok, 1);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    const bool connected = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (!connected) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the publisher did not connect";
    }
    // Subscribed before the kill, so this client first sees "online" and then the change as it
    // happens.
    mstest::Subscriber sub(port_, {std::string(kPrefix) + "/status"});
    EXPECT_EQ(sub.waitFor(std::string(kPrefix) + "/status"), "online");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL runs no destructors and sends no disconnect. The broker sees the connection close
    // and publishes the will in the publisher's place.
    EXPECT_EQ(sub.waitFor(std::string(kPrefix) + "/status",
                          [](const std::string& p) { return p == "offline"; }),
              "offline");
    // Retained: a client that comes afterwards sees it too.
    mstest::Subscriber later(port_, {std::string(kPrefix) + "/status"});
    // No condition is given, so the first message this client receives has to be "offline"
    // already.
    EXPECT_EQ(later.waitFor(std::string(kPrefix) + "/status"), "offline");
}

TEST_F(PublisherTest, ReadingsMadeWhileTheBrokerIsAwayArriveWhenItIsBack) {
    startBroker();
    const TSlaveM_bus meter = mstest::CorpusMeter(mstest::kHeatMeter);
    Publisher publisher(options());
    record(publisher);
    ASSERT_EQ(publisher.start(), "");
    ASSERT_TRUE(publisher.waitConnected(10s)) << publisher.lastError();
    publisher.publishReading("31425084", meter, kReadAt);
    ASSERT_TRUE(publisher.waitIdle(10s));

    broker_->stop();
    // Looks up to 50 times at 100 ms, about 5 s, for the publisher to notice the loss. Publishing
    // before that would not test the queue.
    for (int i = 0; i < 50 && publisher.connected(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(publisher.connected());
    EXPECT_NE(events().find("Lost the connection to the MQTT broker"), std::string::npos) << events();
    publisher.publishReading("31425084", meter, kReadAt + 10000);
    publisher.publishFailure("P7", kReadAt + 15000, "No answer");
    publisher.publishReading("31425084", meter, kReadAt + 20000);
    // The discovery configs are not part of this count, although the new broker is sent them
    // further down.
    EXPECT_EQ(publisher.queued(), 5u);  // two readings with their states, one failure

    // The same port again: a new broker without the retained messages of the old one.
    startBroker();
    // Made before waiting for the publisher, because the reading of 03:42:13 can only be seen
    // live: once the later one arrives, the broker retains just that.
    mstest::Subscriber sub(port_, {std::string(kPrefix) + "/#", "homeassistant/#"});
    ASSERT_TRUE(publisher.waitConnected(20s)) << publisher.lastError();
    ASSERT_TRUE(publisher.waitIdle(10s));
    EXPECT_EQ(publisher.queued(), 0u);
    EXPECT_EQ(publisher.dropped(), 0u);
    const std::string reading = sub.waitFor(std::string(kPrefix) + "/31425084", [](const std::string& p) {
        return test::ParseJson(p)["time"].str == "2025-12-15T03:42:23.000Z";
    });
    EXPECT_FALSE(reading.empty());
    // The reading made first while away came before the last one.
    std::vector<std::string> times;
    for (const auto& m : sub.messages())
        if (m.topic == std::string(kPrefix) + "/31425084")
            times.push_back(test::ParseJson(m.payload)["time"].str);
    ASSERT_GE(times.size(), 2u);
    // Counted from the end, so only the order of the last two matters: 03:42:13, then 03:42:23.
    EXPECT_EQ(times[times.size() - 2], "2025-12-15T03:42:13.000Z");
    EXPECT_TRUE(IsState(sub.waitFor(std::string(kPrefix) + "/P7/state"), "failed"));
    EXPECT_EQ(sub.waitFor(std::string(kPrefix) + "/status"), "online");
    // Discovery sent again: the new broker had forgotten it.
    const auto expected = DiscoveryConfigs("homeassistant", kPrefix, "31425084", meter);
    EXPECT_FALSE(sub.waitFor(expected.front().topic).empty());
    EXPECT_NE(events().find("Connected again to the MQTT broker"), std::string::npos) << events();
}

TEST_F(PublisherTest, QueueWhileAwayIsBoundedAndDropsTheOldest) {
    // No broker at first: the publisher starts all the same and keeps trying.
    const TSlaveM_bus meter = mstest::CorpusMeter(mstest::kHeatMeter);
    PublisherOptions o = options();
    // Five failures go into four places: P0 is pushed out when P4 comes, and P1 to P4 stay.
    o.queueLimit = 4;
    o.discovery = false;
    Publisher publisher(o);
    record(publisher);
    // A broker that cannot be reached is no error of start().
    ASSERT_EQ(publisher.start(), "");
    for (int i = 0; i < 5; ++i)
        publisher.publishFailure("P" + std::to_string(i), kReadAt + i * 1000, "No answer");
    EXPECT_EQ(publisher.queued(), 4u);
    EXPECT_EQ(publisher.dropped(), 1u);
    EXPECT_NE(events().find("1 oldest messages dropped"), std::string::npos) << events();

    startBroker();
    mstest::Subscriber sub(port_, {std::string(kPrefix) + "/#"});
    ASSERT_TRUE(publisher.waitConnected(20s)) << publisher.lastError();
    ASSERT_TRUE(publisher.waitIdle(10s));
    // P4 is the newest and P1 the oldest message kept, so the two mark both ends of the queue.
    EXPECT_TRUE(IsState(sub.waitFor(std::string(kPrefix) + "/P4/state"), "failed"));
    EXPECT_TRUE(IsState(sub.waitFor(std::string(kPrefix) + "/P1/state"), "failed"));
    // Looked at only after the queue has emptied and P4 has arrived. P0 was made first, so it
    // would have been here by now.
    for (const auto& m : sub.messages()) EXPECT_NE(m.topic, std::string(kPrefix) + "/P0/state");
}

TEST_F(PublisherTest, CredentialsFromAPasswordFileBrokerAndWrongOnesReportedWithoutThePassword) {
    const std::string passwords = (folder_ / "passwords").string();
    // Creates the file and takes the password from the command line, so nothing is asked for. The
    // single quotes keep the shell from splitting or expanding the path.
    const std::string make = "/usr/bin/mosquitto_passwd -c -b '" + passwords + "' meters 'c0rrect-h0rse' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The line break makes two lines of broker configuration: no anonymous clients, and the file
    // to check the others against.
    startBroker("allow_anonymous false\npassword_file " + passwords);

    {
        // Its own block, so the refused publisher is gone before the one with the right password
        // starts.
        PublisherOptions o = options();
        o.credentials = Credentials{"meters", "wr0ng-pa55"};
        Publisher publisher(o);
        record(publisher);
        ASSERT_EQ(publisher.start(), "");
        // False is the wanted result; the 3 s give the broker time to answer with its refusal.
        EXPECT_FALSE(publisher.waitConnected(3s));
        const std::string error = publisher.lastError();
        EXPECT_NE(error.find("refused the connection"), std::string::npos) << error;
        EXPECT_NE(error.find("not authorised"), std::string::npos) << error;
        // Stopped before the events are searched, so the search for the password also covers what
        // stopping reports.
        publisher.stop();
        EXPECT_NE(events().find("not authorised"), std::string::npos) << events();
        EXPECT_EQ(events().find("wr0ng-pa55"), std::string::npos) << events();
        EXPECT_EQ(error.find("wr0ng-pa55"), std::string::npos);
    }
    PublisherOptions o = options();
    o.credentials = Credentials{"meters", "c0rrect-h0rse"};
    Publisher publisher(o);
    record(publisher);
    ASSERT_EQ(publisher.start(), "");
    ASSERT_TRUE(publisher.waitConnected(10s)) << publisher.lastError();
    publisher.publishFailure("P1", kReadAt, "No answer");
    ASSERT_TRUE(publisher.waitIdle(10s));
    publisher.stop();
    EXPECT_EQ(events().find("c0rrect-h0rse"), std::string::npos) << events();
    // The broker's log is searched as well, not just what the publisher says.
    EXPECT_EQ(broker_->log().find("c0rrect-h0rse"), std::string::npos);
}

TEST_F(PublisherTest, TlsWithTheBrokersCaFile) {
    // A CA and a server certificate for 127.0.0.1, made here.
    const std::string d = folder_.string();
    const std::string make =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key -out ca.crt && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile san.ext -out server.crt";
    // The parentheses send the output of the whole chain to the log, not just that of its last
    // command.
    ASSERT_EQ(std::system(("(" + make + ") >'" + d + "/openssl.log' 2>&1").c_str()), 0);
    startBroker("allow_anonymous true\ncafile " + d + "/ca.crt\ncertfile " + d +
                "/server.crt\nkeyfile " + d + "/server.key");

    // The system's CA store does not know the test's CA: refused, and said so.
    {
        PublisherOptions o = options();
        // TLS without a caFile, so the certificate is checked against the system's store.
        o.broker.tls = true;
        Publisher publisher(o);
        record(publisher);
        ASSERT_EQ(publisher.start(), "");
        EXPECT_FALSE(publisher.waitConnected(3s));
        EXPECT_NE(publisher.lastError().find("TLS failed"), std::string::npos) << publisher.lastError();
        publisher.stop();
        EXPECT_EQ(events().find("Invalid"), std::string::npos) << events();
    }
    PublisherOptions o = options();
    o.broker.tls = true;
    // The only difference from the refused publisher above: the CA that signed the server's
    // certificate is now known.
    o.caFile = d + "/ca.crt";
    Publisher publisher(o);
    ASSERT_EQ(publisher.start(), "");
    ASSERT_TRUE(publisher.waitConnected(10s)) << publisher.lastError();
    publisher.publishReading("31425084", mstest::CorpusMeter(mstest::kHeatMeter), kReadAt);
    ASSERT_TRUE(publisher.waitIdle(10s));
    // Back after a restart, over TLS again.
    broker_->stop();
    for (int i = 0; i < 50 && publisher.connected(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(publisher.connected());
    // Made while the broker is away, so it has to wait in the queue and go out over the new TLS
    // connection.
    publisher.publishReading("31425084", mstest::CorpusMeter(mstest::kHeatMeter), kReadAt + 1000);
    startBroker("allow_anonymous true\ncafile " + d + "/ca.crt\ncertfile " + d +
                "/server.crt\nkeyfile " + d + "/server.key");
    ASSERT_TRUE(publisher.waitConnected(20s)) << publisher.lastError();
    ASSERT_TRUE(publisher.waitIdle(10s));
    EXPECT_EQ(publisher.queued(), 0u);
    // This broker speaks TLS on its port, so the subscriber needs the CA file too.
    mstest::Subscriber sub(port_, {std::string(kPrefix) + "/#"}, d + "/ca.crt");
    const std::string reading = sub.waitFor(std::string(kPrefix) + "/31425084");
    ASSERT_FALSE(reading.empty());
    // kReadAt + 1000 is 03:42:04, so this is the queued reading and not the one from before the
    // restart.
    EXPECT_EQ(test::ParseJson(reading)["time"].str, "2025-12-15T03:42:04.000Z");
    publisher.stop();
}

// With the default back-off (up to 30 s) a stop does not wait for the next attempt.
TEST_F(PublisherTest, StopsWhileWaitingToReconnect) {
    startBroker();
    PublisherOptions o = options();
    // Longer than the 15 s allowed at the end, so a stop that sat out the delay would fail the
    // test.
    o.reconnectDelayMinSeconds = 20;
    o.reconnectDelayMaxSeconds = 30;
    Publisher publisher(o);
    ASSERT_EQ(publisher.start(), "");
    ASSERT_TRUE(publisher.waitConnected(10s)) << publisher.lastError();
    broker_->stop();
    for (int i = 0; i < 50 && publisher.connected(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(publisher.connected());
    // Gives the publisher time to get into its wait for the next attempt, the situation the stop
    // has to break into.
    std::this_thread::sleep_for(500ms);
    // The steady clock does not jump when the system time is set, so the measured span can be
    // trusted.
    const auto begin = std::chrono::steady_clock::now();
    publisher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
}

}  // namespace
}  // namespace ms::mqtt
