/*
 * Moves each message from queue_ through flush() into libmosquitto and keeps it in inflight_ until
 * the broker acknowledges it. Callers' threads add messages and flush them, while the network
 * thread runs the loop whose callbacks report connects, disconnects and acknowledgements. mutex_
 * guards the shared state, and flushMutex_ keeps one sender at a time; where both are needed,
 * flushMutex_ is taken first. Events are collected under mutex_ and handed to onEvent after it is
 * released. start() must succeed before anything is sent, and stop() joins the network thread
 * before it destroys the client.
 */
#include "mqtt/Publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ms::mqtt {

namespace {

constexpr int kQos = 1;

// The function-local static runs the initialisation once per process, even when several publishers
// start at the same time in different threads.
void LibraryInit() {
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

std::string DefaultClientId() {
    char host[64] = {};
    // The array starts zeroed and its last byte is not offered to gethostname, so a name cut to
    // fit still ends in a null.
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
    // Unique per process, so that two monitors on one machine do not push each other off.
    return "meterscope-" + std::string(host) + "-" + std::to_string(getpid());
}

std::string ErrorText(int rc) {
    // errno holds the cause just for this code, so the text must be made before another call can
    // change errno.
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    if (rc == MOSQ_ERR_TLS)
        return "TLS failed (a broker certificate that no trusted CA signed, or one for another "
               "host name?)";
    return mosquitto_strerror(rc);
}

}  // namespace

Publisher::Publisher(PublisherOptions options) : options_(std::move(options)) {
    if (options_.clientId.empty()) options_.clientId = DefaultClientId();
    // enqueueLocked() takes the front message away once the size reaches the limit; with a limit
    // of 0 it would do so on an empty queue.
    if (options_.queueLimit == 0) options_.queueLimit = 1;
}

// With a drain time of 0 the destructor does not wait for acknowledgements. It returns at once if
// the publisher was never started or is already stopped.
Publisher::~Publisher() { stop(0); }

// libmosquitto takes plain C callbacks, so these static functions get the object back from `self`,
// the pointer createClient() gave to mosquitto_new.
void Publisher::OnConnect(mosquitto*, void* self, int rc) {
    static_cast<Publisher*>(self)->handleConnect(rc);
}
void Publisher::OnDisconnect(mosquitto*, void* self, int rc) {
    static_cast<Publisher*>(self)->handleDisconnect(rc);
}
void Publisher::OnPublish(mosquitto*, void* self, int mid) {
    static_cast<Publisher*>(self)->handlePublish(mid);
}

void Publisher::event(const std::string& text) {
    events_.push_back(text);
}

void Publisher::fireEvents() {
    std::vector<std::string> events;
    {
        // The swap empties events_ under the lock, so each event is delivered once, and onEvent
        // may call queued() or lastError() without locking mutex_ twice.
        std::lock_guard lock(mutex_);
        events.swap(events_);
    }
    if (onEvent)
        for (const std::string& e : events) onEvent(e);
}

std::string Publisher::createClient() {
    // The true asks for a clean session: the broker keeps no session state for this client between
    // connections.
    mosq_ = mosquitto_new(options_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) return "Cannot create the MQTT client: " + ErrorText(MOSQ_ERR_ERRNO);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Messages are published from other threads than the one running the loop.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_callback_set(mosq_, &Publisher::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &Publisher::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &Publisher::OnPublish);
    // A half-configured client is destroyed and mosq_ goes back to null, which flush() checks
    // before it sends.
    auto fail = [this](std::string text) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return text;
    };
    const std::string status = StatusTopic(options_.prefix);
    // The will travels in the CONNECT packet, so it has to be set before connecting. It is
    // retained, so subscribers who come later also see "offline".
    int rc = mosquitto_will_set(mosq_, status.c_str(), static_cast<int>(std::strlen(kOffline)),
                                kOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail("Cannot use the MQTT topic prefix \"" + options_.prefix + "\": " + ErrorText(rc));
    if (options_.credentials && !options_.credentials->empty()) {
        const Credentials& c = *options_.credentials;
        // An empty password is passed as null, which sends the user name without a password.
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
        // Cleared so that a publisher can be started again after stop(); otherwise the new network
        // thread would end at once.
        stopping_ = false;
    }
    if (std::string error = createClient(); !error.empty()) return error;
    // Set after the client exists, so a failed start() can be tried again and stop() has nothing
    // to undo.
    started_ = true;
    network_ = std::thread([this] { networkLoop(); });
    return {};
}

// The network thread: connects, runs libmosquitto's loop, and after a lost or failed
// connection waits (doubling the delay up to the limit, at once interrupted by stop())
// before connecting again. The same client reconnects, so libmosquitto sends again what
// was unacknowledged; after a TLS failure, which leaves a client that cannot connect
// again, a new client is made and the unacknowledged messages go back into the queue.
void Publisher::networkLoop() {
    // The limits are forced to 1 <= least <= most. With the defaults 1 and 30 the waits run 1, 2,
    // 4, 8, 16, 30, 30 seconds.
    const int least = std::max(1, options_.reconnectDelayMinSeconds);
    const int most = std::max(least, options_.reconnectDelayMaxSeconds);
    int delay = least;
    const std::string where = BrokerUrlText(options_.broker);
    bool fresh = true;  // the client has not tried to connect yet
    for (bool first = true;; first = false) {
        if (!first) {
            {
                std::unique_lock lock(mutex_);
                // True means stop() was called. Other notifications on changed_ also wake this
                // wait, but the predicate sends it back to sleep for the rest of the delay.
                if (changed_.wait_for(lock, std::chrono::seconds(delay), [this] { return stopping_; }))
                    return;
            }
            delay = std::min(delay * 2, most);
        }
        // A new client must be told host and port once; after that the reconnect call reuses them.
        int rc = fresh ? mosquitto_connect_async(mosq_, options_.broker.host.c_str(),
                                                 options_.broker.port, options_.keepAliveSeconds)
                       : mosquitto_reconnect_async(mosq_);
        fresh = false;
        // Says that the attempt got under way, not that the broker accepted it; acceptance arrives
        // in handleConnect().
        const bool reached = rc == MOSQ_ERR_SUCCESS;
        while (rc == MOSQ_ERR_SUCCESS) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            // The callbacks run inside this call and take mutex_, so it must not be held here. The
            // 500 ms limit bounds how long a quiet connection delays the next look at stopping_.
            rc = mosquitto_loop(mosq_, 500, 1);
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (connected_) {
                // Lost without a word from libmosquitto's callback.
                connected_ = false;
                changed_.notify_all();
            }
            if (everConnected_ && reached) delay = least;
            const std::string text = "Cannot reach the MQTT broker " + where + ": " + ErrorText(rc);
            // A refusal by the broker and a lost connection keep their own words.
            if (!reached || lastError_.empty()) {
                if (text != lastError_) event(text + "; trying again");
                lastError_ = text;
            }
        }
        fireEvents();
        if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PROTOCOL) {
            // flush() uses mosq_ without holding mutex_, so flushMutex_ is what keeps the client
            // from being destroyed during a publish.
            std::lock_guard order(flushMutex_);
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            requeueInflightLocked();
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            if (std::string error = createClient(); !error.empty()) {
                lastError_ = error;
                event(error);
                return;
            }
            fresh = true;
        }
    }
}

void Publisher::requeueInflightLocked() {
    std::vector<std::pair<std::uint64_t, Message>> back;
    for (auto& [mid, entry] : inflight_) back.push_back(std::move(entry));
    inflight_.clear();
    // Message ids belong to the client that gave them out; an old early acknowledgement could
    // match an unrelated message of the new client.
    earlyAcks_.clear();
    // Newest first, because each push_front goes ahead of the one before: sequences 5, 6, 7 are
    // pushed as 7, 6, 5 and stand as 5, 6, 7 before the waiting messages. The queue limit is not
    // applied here.
    std::sort(back.begin(), back.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (auto& [sequence, message] : back) queue_.push_front(std::move(message));
}

void Publisher::stop(int drainMs) {
    if (!started_) return;
    bool wasConnected;
    {
        std::lock_guard lock(mutex_);
        wasConnected = connected_;
        // A broker discards the will after a regular DISCONNECT, so "offline" has to be published
        // as a message of its own. It joins the end of the queue, behind the readings still
        // waiting.
        if (wasConnected) enqueueLocked({StatusTopic(options_.prefix), kOffline});
    }
    if (wasConnected) {
        flush();
        waitIdle(std::chrono::milliseconds(drainMs));
    }
    {
        // The DISCONNECT goes out before the network thread ends; no new client meanwhile.
        std::lock_guard order(flushMutex_);
        mosquitto_disconnect(mosq_);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        if (!queue_.empty())
            event(std::to_string(queue_.size()) + " MQTT messages were not sent before stopping");
    }
    // Joined with no lock held, since the network thread needs mutex_ to see stopping_. The client
    // is destroyed afterwards because the loop uses it until then.
    network_.join();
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
            // A broker that refuses each retry for the same reason is reported once.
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
        // Pushed in reverse so that "online" ends up in front. With 5 messages waiting and 3 in
        // `first`, the queue holds 8 and the event speaks of 8 - 3 = 5.
        for (auto it = first.rbegin(); it != first.rend(); ++it) queue_.push_front(std::move(*it));
        std::string text =
            (again ? "Connected again to the MQTT broker " : "Connected to the MQTT broker ") + where;
        if (queue_.size() > first.size())
            text += "; sending " + std::to_string(queue_.size() - first.size()) + " queued messages";
        event(text);
        changed_.notify_all();
    }
    // Called after mutex_ is released, because flush() takes flushMutex_ first and then mutex_. It
    // also delivers the event kept above.
    flush();
}

void Publisher::handleDisconnect(int rc) {
    {
        std::lock_guard lock(mutex_);
        const bool wasConnected = connected_;
        connected_ = false;
        changed_.notify_all();
        // A code of 0 means the client itself asked to disconnect, which is no error.
        // Unacknowledged messages stay in inflight_, as the same client sends them again.
        if (stopping_ || rc == 0) return;
        // A refused connection keeps the broker's reason.
        if (!lastError_.empty() && !wasConnected) return;
        lastError_ = "Lost the connection to the MQTT broker " + BrokerUrlText(options_.broker) +
                     ": " + ErrorText(rc);
        event(lastError_ + "; reconnecting");
    }
    fireEvents();
}

void Publisher::handlePublish(int mid) {
    std::lock_guard lock(mutex_);
    // An id not yet in inflight_ was acknowledged before flush() could record it, so it is
    // remembered for flush() to find.
    if (inflight_.erase(mid) == 0) earlyAcks_.insert(mid);
    changed_.notify_all();
}

// The caller holds mutex_. A full queue loses its oldest message and gains the new one, so its
// size stays the same.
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
    // Held for the whole loop, so two threads cannot swap the order of messages. mutex_ is
    // released around the publish call, which lets the callbacks go on meanwhile.
    std::lock_guard order(flushMutex_);
    for (;;) {
        Message m;
        {
            std::lock_guard lock(mutex_);
            if (!connected_ || queue_.empty() || mosq_ == nullptr) break;
            m = std::move(queue_.front());
            queue_.pop_front();
        }
        int mid = 0;
        const int rc = mosquitto_publish(mosq_, &mid, m.topic.c_str(),
                                         static_cast<int>(m.payload.size()), m.payload.data(), kQos,
                                         true);
        std::lock_guard lock(mutex_);
        if (rc == MOSQ_ERR_SUCCESS) {
            // The acknowledgement may have come already.
            if (earlyAcks_.erase(mid) == 0) inflight_[mid] = {++sequence_, std::move(m)};
            continue;
        }
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM) {
            // Back to the front, so the order holds; a later flush(), such as the one after
            // reconnecting, tries it again.
            queue_.push_front(std::move(m));
            break;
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
        // The configs come from the first reading seen for a key and are kept; later readings do
        // not rebuild them.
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
    // Messages queued without a connection keep this waiting until the broker is back or the time
    // is up. A timeout of 0 just checks the present state.
    return changed_.wait_for(lock, timeout,
                             [this] { return queue_.empty() && inflight_.empty(); });
}

std::size_t Publisher::queued() const {
    std::lock_guard lock(mutex_);
    // Messages handed to libmosquitto but not yet acknowledged are not counted.
    return queue_.size();
}

std::uint64_t Publisher::dropped() const {
    std::lock_guard lock(mutex_);
    // Counts both messages pushed out of a full queue and those libmosquitto refused for good in
    // flush().
    return dropped_;
}

std::string Publisher::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

}  // namespace ms::mqtt
