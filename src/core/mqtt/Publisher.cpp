#include "mqtt/Publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ms::mqtt {

namespace {

constexpr int kQos = 1;

void LibraryInit() {
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

std::string DefaultClientId() {
    char host[64] = {};
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
    std::string id = "meterscope-" + std::string(host) + "-" + std::to_string(getpid());
    // MQTT 3.1.1 brokers need to accept ids up to 23 bytes only; Mosquitto takes more.
    return id;
}

std::string ErrorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    if (rc == MOSQ_ERR_TLS)
        return "TLS failed (a broker certificate that no trusted CA signed, or one for another "
               "host name?)";
    return mosquitto_strerror(rc);
}

}  // namespace

Publisher::Publisher(PublisherOptions options) : options_(std::move(options)) {
    if (options_.clientId.empty()) options_.clientId = DefaultClientId();
    if (options_.queueLimit == 0) options_.queueLimit = 1;
}

Publisher::~Publisher() { stop(0); }

void Publisher::OnConnect(mosquitto*, void* self, int rc) {
    static_cast<Publisher*>(self)->handleConnect(rc);
}
void Publisher::OnDisconnect(mosquitto*, void* self, int rc) {
    static_cast<Publisher*>(self)->handleDisconnect(rc);
}
void Publisher::OnPublish(mosquitto*, void* self, int) {
    static_cast<Publisher*>(self)->handlePublish();
}

void Publisher::event(const std::string& text) {
    events_.push_back(text);
}

void Publisher::fireEvents() {
    std::vector<std::string> events;
    {
        std::lock_guard lock(mutex_);
        events.swap(events_);
    }
    if (onEvent)
        for (const std::string& e : events) onEvent(e);
}

std::string Publisher::createClient() {
    mosq_ = mosquitto_new(options_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) return "Cannot create the MQTT client: " + ErrorText(MOSQ_ERR_ERRNO);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &Publisher::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &Publisher::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &Publisher::OnPublish);
    mosquitto_reconnect_delay_set(mosq_, static_cast<unsigned>(options_.reconnectDelayMinSeconds),
                                  static_cast<unsigned>(options_.reconnectDelayMaxSeconds), true);
    auto fail = [this](std::string text) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return text;
    };
    const std::string status = StatusTopic(options_.prefix);
    int rc = mosquitto_will_set(mosq_, status.c_str(), static_cast<int>(std::strlen(kOffline)),
                                kOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail("Cannot use the MQTT topic prefix \"" + options_.prefix + "\": " + ErrorText(rc));
    if (options_.credentials && !options_.credentials->empty()) {
        const Credentials& c = *options_.credentials;
        rc = mosquitto_username_pw_set(mosq_, c.username.c_str(),
                                       c.password.empty() ? nullptr : c.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) return fail("Cannot use the MQTT user name: " + ErrorText(rc));
    }
    if (options_.broker.tls) {
        if (!options_.caFile.empty()) {
            rc = mosquitto_tls_set(mosq_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                return fail("Cannot use the CA file " + options_.caFile + " for the MQTT broker: " +
                            ErrorText(rc));
        } else {
            rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            if (rc != MOSQ_ERR_SUCCESS)
                return fail("Cannot use the system's CA certificates for the MQTT broker: " +
                            ErrorText(rc));
        }
    }
    return {};
}

std::string Publisher::start() {
    if (started_) return {};
    LibraryInit();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    const std::string where = BrokerUrlText(options_.broker);
    if (std::string error = createClient(); !error.empty()) return error;
    auto fail = [this](std::string text) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return text;
    };
    int rc = mosquitto_connect_async(mosq_, options_.broker.host.c_str(), options_.broker.port,
                                     options_.keepAliveSeconds);
    if (rc == MOSQ_ERR_INVAL) return fail("Bad MQTT broker address " + where);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop_start(mosq_);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("Cannot start the MQTT network thread: " + ErrorText(rc));
        loopRunning_ = true;
    } else {
        // Not reachable now. libmosquitto's thread retries only a connection it once
        // began, so the first one is retried here; the readings wait meanwhile.
        {
            std::lock_guard lock(mutex_);
            lastError_ = "Cannot reach the MQTT broker " + where + ": " + ErrorText(rc);
            event(lastError_ + "; trying again");
        }
        connector_ = std::thread([this] { connectLoop(); });
    }
    started_ = true;
    fireEvents();
    return {};
}

void Publisher::connectLoop() {
    int delay = options_.reconnectDelayMinSeconds < 1 ? 1 : options_.reconnectDelayMinSeconds;
    const int most = options_.reconnectDelayMaxSeconds < delay ? delay : options_.reconnectDelayMaxSeconds;
    const std::string where = BrokerUrlText(options_.broker);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::seconds(delay), [this] { return stopping_; }))
                return;
        }
        // A client whose connection failed half-way (a TLS handshake) does not connect
        // again: every attempt gets a new one.
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        if (std::string error = createClient(); !error.empty()) {
            {
                std::lock_guard lock(mutex_);
                lastError_ = error;
                event(error);
            }
            fireEvents();
            return;
        }
        const int rc = mosquitto_connect_async(mosq_, options_.broker.host.c_str(),
                                               options_.broker.port, options_.keepAliveSeconds);
        if (rc == MOSQ_ERR_SUCCESS) {
            if (mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS) {
                std::lock_guard lock(mutex_);
                loopRunning_ = true;
            }
            return;
        }
        {
            std::lock_guard lock(mutex_);
            const std::string text = "Cannot reach the MQTT broker " + where + ": " + ErrorText(rc);
            if (text != lastError_) event(text + "; trying again");
            lastError_ = text;
        }
        fireEvents();
        delay = std::min(delay * 2, most);
    }
}

void Publisher::stop(int drainMs) {
    if (!started_) return;
    bool wasConnected;
    {
        std::lock_guard lock(mutex_);
        wasConnected = connected_;
        if (wasConnected) enqueueLocked({StatusTopic(options_.prefix), kOffline});
    }
    if (wasConnected) {
        flush();
        waitIdle(std::chrono::milliseconds(drainMs));
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        if (!queue_.empty())
            event(std::to_string(queue_.size()) + " MQTT messages were not sent before stopping");
    }
    if (connector_.joinable()) connector_.join();
    mosquitto_disconnect(mosq_);
    if (loopRunning_) mosquitto_loop_stop(mosq_, true);
    loopRunning_ = false;
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    started_ = false;
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        changed_.notify_all();
    }
    fireEvents();
}

void Publisher::handleConnect(int rc) {
    const std::string where = BrokerUrlText(options_.broker);
    if (rc != 0) {
        {
            std::lock_guard lock(mutex_);
            const std::string text = "The MQTT broker " + where + " refused the connection: " +
                                     mosquitto_connack_string(rc);
            const bool news = text != lastError_;
            lastError_ = text;
            changed_.notify_all();
            if (news) event(text);
        }
        fireEvents();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        const bool again = everConnected_;
        everConnected_ = true;
        lastError_.clear();
        // Ahead of what waited: "online", then every meter's discovery configs.
        std::vector<Message> first;
        first.push_back({StatusTopic(options_.prefix), kOnline});
        for (const auto& [key, configs] : discovery_)
            for (const DiscoveryMessage& d : configs) first.push_back({d.topic, d.payload});
        for (auto it = first.rbegin(); it != first.rend(); ++it) queue_.push_front(std::move(*it));
        std::string text =
            (again ? "Connected again to the MQTT broker " : "Connected to the MQTT broker ") + where;
        if (queue_.size() > first.size())
            text += "; sending " + std::to_string(queue_.size() - first.size()) + " queued messages";
        event(text);
        changed_.notify_all();
    }
    flush();
}

void Publisher::handleDisconnect(int rc) {
    {
        std::lock_guard lock(mutex_);
        const bool wasConnected = connected_;
        connected_ = false;
        changed_.notify_all();
        if (stopping_ || rc == 0) return;
        // A refused connection keeps the broker's reason.
        if (!lastError_.empty() && !wasConnected) return;
        lastError_ = "Lost the connection to the MQTT broker " + BrokerUrlText(options_.broker) +
                     ": " + ErrorText(rc);
        event(lastError_ + "; reconnecting");
    }
    fireEvents();
}

void Publisher::handlePublish() {
    std::lock_guard lock(mutex_);
    ++acknowledged_;
    changed_.notify_all();
}

void Publisher::enqueueLocked(Message message) {
    if (queue_.size() >= options_.queueLimit) {
        queue_.pop_front();
        ++dropped_;
        // Said at the first loss and then at every hundredth, not at each message.
        if (dropped_ == 1 || dropped_ % 100 == 0)
            event("MQTT queue full (" + std::to_string(options_.queueLimit) + " messages): " +
                  std::to_string(dropped_) + " oldest messages dropped so far");
    }
    queue_.push_back(std::move(message));
}

void Publisher::flush() {
    std::lock_guard order(flushMutex_);
    for (;;) {
        Message m;
        {
            std::lock_guard lock(mutex_);
            if (!connected_ || queue_.empty() || mosq_ == nullptr) break;
            m = std::move(queue_.front());
            queue_.pop_front();
            ++handedOff_;
        }
        const int rc = mosquitto_publish(mosq_, nullptr, m.topic.c_str(),
                                         static_cast<int>(m.payload.size()), m.payload.data(), kQos,
                                         true);
        if (rc == MOSQ_ERR_SUCCESS) continue;
        std::lock_guard lock(mutex_);
        --handedOff_;
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_OVERSIZE_PACKET) {
            if (rc != MOSQ_ERR_OVERSIZE_PACKET) {
                queue_.push_front(std::move(m));
                break;
            }
        }
        // A message the broker can never take (a bad topic, a payload too large) goes.
        ++dropped_;
        event("MQTT message to " + m.topic + " not sent: " + ErrorText(rc));
    }
    changed_.notify_all();
    fireEvents();
}

void Publisher::publishReading(const std::string& key, const TSlaveM_bus& slave,
                               std::int64_t readWallMs, std::optional<int> accessNumber) {
    {
        std::lock_guard lock(mutex_);
        if (options_.discovery && !discovery_.contains(key)) {
            auto configs = DiscoveryConfigs(options_.discoveryPrefix, options_.prefix, key, slave);
            // Without a connection they go out first thing after connecting.
            if (connected_)
                for (const DiscoveryMessage& d : configs) enqueueLocked({d.topic, d.payload});
            discovery_.emplace(key, std::move(configs));
        }
        enqueueLocked({ReadingTopic(options_.prefix, key),
                       ReadingJson(key, slave, readWallMs, accessNumber)});
        enqueueLocked({StateTopic(options_.prefix, key), StateJson(key, readWallMs)});
    }
    flush();
}

void Publisher::publishFailure(const std::string& key, std::int64_t wallMs, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        enqueueLocked({StateTopic(options_.prefix, key),
                       StateJson(key, wallMs, error.empty() ? std::string("read failed") : error)});
    }
    flush();
}

bool Publisher::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

bool Publisher::waitConnected(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return connected_; });
}

bool Publisher::waitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [this] { return queue_.empty() && acknowledged_ >= handedOff_; });
}

std::size_t Publisher::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t Publisher::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::string Publisher::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

}  // namespace ms::mqtt
