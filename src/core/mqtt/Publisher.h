#pragma once
// Sends readings to an MQTT broker through libmosquitto, whose loop keeps the connection
// in a thread of the publisher: a last will "offline" and a retained "online" on PREFIX/status, one
// retained reading per meter, the outcome of each read, and Home Assistant discovery
// configs. While the broker is away, messages wait in a bounded queue (the oldest are
// dropped first) and go out once it is back; the reconnect backs off up to a limit.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decode/Types.h"
#include "mqtt/BrokerConfig.h"
#include "mqtt/Payloads.h"

struct mosquitto;

namespace ms::mqtt {

inline constexpr std::size_t kDefaultQueueLimit = 1000;

struct PublisherOptions {
    BrokerUrl broker;
    std::optional<Credentials> credentials;
    std::string prefix = kDefaultPrefix;
    std::string discoveryPrefix = kDefaultDiscoveryPrefix;
    bool discovery = true;
    std::string clientId;  // empty: "meterscope-<host name>-<process id>"
    std::string caFile;    // mqtts: this CA file instead of the system's CA store
    std::size_t queueLimit = kDefaultQueueLimit;
    int keepAliveSeconds = 30;
    int reconnectDelayMinSeconds = 1;
    int reconnectDelayMaxSeconds = 30;
};

class Publisher {
  public:
    explicit Publisher(PublisherOptions options);
    // Stops as stop() does.
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Starts the network thread, which connects. Returns an empty text, or why it could
    // not start (a CA file it cannot use, a bad prefix). A broker that cannot be reached
    // now is not an error: the publisher keeps trying and queues meanwhile.
    std::string start();
    // Sends "offline" on the status topic, gives queued messages up to `drainMs` to go
    // out, disconnects and ends the network thread.
    void stop(int drainMs = 2000);

    // A good read: the retained reading on PREFIX/<key>, the state "ok" on
    // PREFIX/<key>/state, and the meter's discovery configs the first time it is seen
    // (and after every reconnect).
    void publishReading(const std::string& key, const TSlaveM_bus& slave, std::int64_t readWallMs,
                        std::optional<int> accessNumber = std::nullopt);
    // A failed read: only PREFIX/<key>/state changes ("failed" and the error), so the last
    // good reading stays on the broker.
    void publishFailure(const std::string& key, std::int64_t wallMs, const std::string& error);

    bool connected() const;
    // Waits until connected; false on time-out.
    bool waitConnected(std::chrono::milliseconds timeout) const;
    // Waits until nothing is queued or unacknowledged; false on time-out.
    bool waitIdle(std::chrono::milliseconds timeout) const;
    std::size_t queued() const;
    std::uint64_t dropped() const;
    // Why the last connection failed or was lost; empty while all is well.
    std::string lastError() const;

    // Connection events and queue losses in words ("Connected to the MQTT broker
    // mqtt://host:1883"), called from the network thread or the caller's, never with the
    // publisher's lock held. Never holds a password.
    std::function<void(const std::string&)> onEvent;

  private:
    struct Message {
        std::string topic;
        std::string payload;
    };
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    void handleConnect(int rc);
    void handleDisconnect(int rc);
    void handlePublish(int mid);
    // Messages libmosquitto holds unacknowledged go back to the front of the queue.
    void requeueInflightLocked();
    void enqueueLocked(Message message);
    void flush();
    void networkLoop();
    // A new libmosquitto client with every setting (mosq_); an empty text, or why not.
    std::string createClient();
    // Keeps an event (mutex_ held); fireEvents hands them to onEvent outside the lock.
    void event(const std::string& text);
    void fireEvents();

    PublisherOptions options_;
    mosquitto* mosq_ = nullptr;
    bool started_ = false;
    bool stopping_ = false;  // under mutex_
    std::thread network_;  // runs libmosquitto's loop and starts it again when it ends

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex flushMutex_;  // one sender at a time, so messages keep their order
    bool connected_ = false;
    bool everConnected_ = false;
    std::deque<Message> queue_;
    // Given to libmosquitto and not yet acknowledged by the broker, by message id, with
    // the order they were given in.
    std::map<int, std::pair<std::uint64_t, Message>> inflight_;
    std::set<int> earlyAcks_;  // acknowledged before flush() noted the id
    std::uint64_t sequence_ = 0;
    std::uint64_t dropped_ = 0;
    std::string lastError_;
    std::vector<std::string> events_;
    // Discovery configs of every meter seen, sent again after each reconnect (a broker
    // without persistence forgets retained messages when it restarts).
    std::map<std::string, std::vector<DiscoveryMessage>> discovery_;
};

}  // namespace ms::mqtt
