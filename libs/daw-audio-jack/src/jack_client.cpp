#include "jack_client.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <semaphore.h>

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/thread_name.hpp"
#include "daw/audio_jack/jack_foreign_client.hpp"

namespace daw::audio_jack {

namespace {

// "playback_2" before "playback_10": runs of digits compare by value.
bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t i_end = i, j_end = j;
            while (i_end < a.size() && std::isdigit(static_cast<unsigned char>(a[i_end]))) ++i_end;
            while (j_end < b.size() && std::isdigit(static_cast<unsigned char>(b[j_end]))) ++j_end;
            std::string_view x = a.substr(i, i_end - i), y = b.substr(j, j_end - j);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = i_end;
            j = j_end;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::string server_label(const std::optional<std::string>& server) {
    if (server) return *server;
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env != nullptr && *env != '\0' ? env : "default";
}

std::string open_failure_text(jack_status_t status, const std::string& name, const std::optional<std::string>& server) {
    if ((status & JackServerFailed) != 0) return "JACK server \"" + server_label(server) + "\" is not running";
    if ((status & JackVersionError) != 0) return "JACK client protocol does not match the server";
    if ((status & JackShmFailure) != 0) return "JACK shared memory is unavailable";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", unsigned(status));
    return "JACK client \"" + name + "\" cannot be opened (status " + hex + ")";
}

} // namespace

struct JackClient::Entry {
    std::mutex use; // held by the owner while it calls libjack, and by a close
    std::atomic<jack_client_t*> client{nullptr}; // written under the registry lock; null once closed
    std::string name;
    std::atomic<bool> server_gone{false};
    std::atomic<JackShutdownObserver> observer{nullptr};
    JackCallbackGate gate;

    void tell_owner() noexcept {
        const JackCallbackGate::Pass pass(&gate);
        JackShutdownObserver told = observer.load();
        if (void* owner = pass.owner<void>(); owner != nullptr && told != nullptr) told(owner);
    }
};

void JackCallbackGate::shut() noexcept {
    owner_.store(nullptr);
    while (inside_.load() != 0) std::this_thread::yield();
}

namespace {

using Entry = JackClient::Entry;

void close_entry(const std::shared_ptr<Entry>& entry) noexcept;
void close_foreign_entry(JackForeignClient::Entry& entry) noexcept;
using ForeignEntry = JackForeignClient::Entry;

// The clients of this process, and the thread that closes them all once a
// server has shut one down: libjack frees them at the next open by anyone
// in the process (the MIDI library's clients too), so they are closed at
// once, and their owners told only then, so that nothing an owner does
// about the loss opens a client before.
struct ClientRegistry {
    std::mutex mutex; // every open and close of this process's clients
    std::vector<std::shared_ptr<Entry>> open;
    std::vector<std::shared_ptr<ForeignEntry>> foreign;
    // Opens and closes still running past their time limit. Such a call holds
    // libjack's own lock, on which any other open or close would wait for ever.
    std::atomic<int> calls_left_behind{0};
    sem_t shut_down{}; // posted from libjack's thread: async-signal-safe

    ClientRegistry() {
        sem_init(&shut_down, 0, 0);
        std::thread([this] { close_after_shutdowns(); }).detach();
    }

    // Under the lock; answers the entries closed, whose owners are to be told.
    std::vector<std::shared_ptr<Entry>> close_all_if_a_server_shut_down() {
        if (std::ranges::none_of(open, [](const auto& entry) { return entry->server_gone.load(); })) return {};
        for (const auto& entry : open) close_entry(entry);
        for (const auto& entry : std::exchange(foreign, {})) close_foreign_entry(*entry);
        return std::exchange(open, {});
    }

    [[noreturn]] void close_after_shutdowns() {
        daw::core::set_current_thread_role("korvanel-jack-reaper");
        for (;;) {
            while (sem_wait(&shut_down) != 0) {
            }
            std::vector<std::shared_ptr<Entry>> closed;
            {
                const std::scoped_lock lock(mutex);
                closed = close_all_if_a_server_shut_down();
            }
            for (const auto& entry : closed) entry->tell_owner();
        }
    }
};

// Never destroyed: its thread, and a close left behind past its time limit,
// may still run at exit.
ClientRegistry& registry() {
    static auto* clients = new ClientRegistry;
    return *clients;
}

void server_shut_down(jack_status_t, const char*, void* entry) noexcept {
    static_cast<Entry*>(entry)->server_gone.store(true);
    sem_post(&registry().shut_down);
}

void say_left_behind(const std::string& name, bool waited) {
    daw::core::print_diagnostic("[audio] JACK client \"" + name + "\" " +
                                (waited ? "did not close within " + std::to_string(kJackCallTimeLimit.count()) + " s"
                                        : std::string("waits behind a call to a stalled JACK server")) +
                                "; going on without it\n");
}

// Under the registry lock. jack_client_close must not run on the thread of
// the shutdown callback, and it blocks for ever on a server that has stopped
// reading. The owner's use of the client ends first.
void close_entry(const std::shared_ptr<Entry>& entry) noexcept {
    const std::scoped_lock in_use(entry->use);
    jack_client_t* client = entry->client.exchange(nullptr);
    if (client == nullptr) return;
    // The entry stays alive while libjack may still call back with it.
    const bool waits = registry().calls_left_behind.load() == 0;
    if (!run_within_jack_call_limit([client, entry] { jack_client_close(client); })) say_left_behind(entry->name, waits);
}

} // namespace

struct JackForeignClient::Entry {
    std::mutex use; // held around the owner's calls, and by the close
    std::move_only_function<void()> close; // empty once run
    std::string name;
};

namespace {

// Under the registry lock.
void close_foreign_entry(ForeignEntry& entry) noexcept {
    const std::scoped_lock in_use(entry.use);
    if (!entry.close) return;
    const bool waits = registry().calls_left_behind.load() == 0;
    if (!run_within_jack_call_limit(std::exchange(entry.close, {}))) say_left_behind(entry.name, waits);
}

} // namespace

bool run_within_jack_call_limit(std::move_only_function<void()> call, std::move_only_function<void()> after_late) noexcept {
    enum Phase { Running, Ended, LeftBehind };
    // Behind a call left behind this one waits on libjack's lock for as long:
    // it is left behind at once, so that a quit never waits once per client.
    const auto limit = registry().calls_left_behind.load() > 0 ? std::chrono::seconds(0) : kJackCallTimeLimit;
    try {
        auto phase = std::make_shared<std::atomic<Phase>>(Running);
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> done = ended->get_future();
        std::thread([call = std::move(call), after_late = std::move(after_late), ended, phase]() mutable {
            call();
            call = nullptr; // what it holds goes here, before the call counts as ended
            if (phase->exchange(Ended) == LeftBehind) {
                if (after_late) after_late();
                after_late = nullptr;
                registry().calls_left_behind.fetch_sub(1);
            }
            ended->set_value();
        }).detach();
        if (done.wait_for(limit) == std::future_status::ready) return true;
        // Counted before it can end: the thread uncounts only what it finds left behind.
        registry().calls_left_behind.fetch_add(1);
        if (phase->exchange(LeftBehind) == Ended) {
            registry().calls_left_behind.fetch_sub(1);
            return true;
        }
        return false;
    } catch (const std::system_error&) {
        call();
        return true;
    }
}

namespace {

std::string refusal_text(const std::string& name) {
    return "JACK client \"" + name + "\" cannot be opened: a call to a stalled JACK server is still waiting";
}

// Under the registry lock, ahead of any open: answers the entries closed,
// whose owners are to be told, or the refusal while a call is left behind.
std::expected<std::vector<std::shared_ptr<Entry>>, std::string> prepare_open(ClientRegistry& clients,
                                                                              const std::string& name) {
    // Ahead of the closing thread: libjack would free them all at this open.
    auto closed = clients.close_all_if_a_server_shut_down();
    if (clients.calls_left_behind.load() > 0) return std::unexpected(refusal_text(name));
    return closed;
}

void tell_owners(const std::vector<std::shared_ptr<Entry>>& closed) {
    for (const auto& told : closed) told->tell_owner();
}

} // namespace

std::expected<JackClient, std::string> JackClient::open(const std::string& name, const std::optional<std::string>& server) {
    ClientRegistry& clients = registry();
    std::expected<std::vector<std::shared_ptr<Entry>>, std::string> closed;
    std::shared_ptr<Entry> entry;
    struct Attempt {
        jack_client_t* client = nullptr;
        jack_status_t status{};
    };
    auto attempt = std::make_shared<Attempt>();
    bool in_time = true;
    {
        const std::scoped_lock lock(clients.mutex);
        closed = prepare_open(clients, name);
        if (closed) {
            const auto options = static_cast<jack_options_t>(JackNoStartServer | (server ? JackServerName : 0));
            in_time = run_within_jack_call_limit(
                [attempt, name, server, options] {
                    attempt->client = server ? jack_client_open(name.c_str(), options, &attempt->status, server->c_str())
                                             : jack_client_open(name.c_str(), options, &attempt->status);
                },
                // Nobody waits for it any more.
                [attempt] {
                    if (attempt->client != nullptr) jack_client_close(attempt->client);
                });
        }
        if (closed && in_time && attempt->client != nullptr) {
            entry = std::make_shared<Entry>();
            entry->client.store(attempt->client);
            entry->name = jack_get_client_name(attempt->client);
            jack_on_info_shutdown(attempt->client, &server_shut_down, entry.get());
            clients.open.push_back(entry);
        }
    }
    if (!closed) return std::unexpected(std::move(closed.error()));
    tell_owners(*closed);
    if (!in_time) {
        return std::unexpected("JACK client \"" + name + "\" cannot be opened: JACK server \"" + server_label(server) +
                               "\" does not answer within " + std::to_string(kJackCallTimeLimit.count()) + " s");
    }
    if (!entry) return std::unexpected(open_failure_text(attempt->status, name, server));
    return JackClient(std::move(entry));
}

std::expected<JackForeignClient, std::string> JackForeignClient::open(std::string_view name,
                                                                       std::move_only_function<void()> open,
                                                                       std::move_only_function<void()> close) {
    ClientRegistry& clients = registry();
    std::expected<std::vector<std::shared_ptr<JackClient::Entry>>, std::string> closed;
    auto entry = std::make_shared<ForeignEntry>();
    entry->name = name;
    // Shared with a late open's thread, which closes what it opened.
    auto shared_close = std::make_shared<std::move_only_function<void()>>(std::move(close));
    bool in_time = true;
    {
        const std::scoped_lock lock(clients.mutex);
        closed = prepare_open(clients, entry->name);
        if (closed) {
            in_time = run_within_jack_call_limit(std::move(open), [shared_close] { (*shared_close)(); });
            if (in_time) {
                entry->close = [shared_close] { (*shared_close)(); };
                clients.foreign.push_back(entry);
            }
        }
    }
    if (!closed) return std::unexpected(std::move(closed.error()));
    tell_owners(*closed);
    if (!in_time) {
        return std::unexpected("JACK client \"" + entry->name + "\" cannot be opened: the JACK server does not answer within " +
                               std::to_string(kJackCallTimeLimit.count()) + " s");
    }
    return JackForeignClient(std::move(entry));
}

void JackForeignClient::close() noexcept {
    if (!entry_) return;
    ClientRegistry& clients = registry();
    const std::scoped_lock lock(clients.mutex);
    close_foreign_entry(*entry_);
    std::erase(clients.foreign, entry_);
    entry_.reset();
}

bool JackForeignClient::use(const std::function<void()>& call) {
    const std::scoped_lock in_use(entry_->use);
    if (!entry_->close) return false;
    call();
    return true;
}

void JackClient::close() noexcept {
    if (!entry_) return;
    ClientRegistry& clients = registry();
    const std::scoped_lock lock(clients.mutex);
    close_entry(entry_);
    entry_->gate.shut();
    std::erase(clients.open, entry_);
    entry_.reset();
}

JackClient::Use JackClient::use() const {
    std::unique_lock lock(entry_->use);
    jack_client_t* client = entry_->client.load();
    return Use(std::move(lock), client);
}

jack_client_t* JackClient::get() const noexcept { return entry_ ? entry_->client.load() : nullptr; }

const std::string& JackClient::name() const noexcept { return entry_->name; }

void* JackClient::callback_gate(void* owner) noexcept {
    entry_->gate.open_for(owner);
    return &entry_->gate;
}

void JackClient::on_server_shutdown(JackShutdownObserver observer) noexcept { entry_->observer.store(observer); }


std::string port_client_name(const char* port_name) {
    const char* colon = std::strchr(port_name, ':');
    return colon != nullptr ? std::string(port_name, colon) : std::string(port_name);
}

JackPhysicalDevices physical_devices(jack_client_t* client, audio_device::AudioDeviceDirection direction) {
    // Playback ports take signal in (JackPortIsInput); capture ports give it out.
    const unsigned long flags = JackPortIsPhysical | (direction == audio_device::AudioDeviceDirection::Output
                                                          ? JackPortIsInput
                                                          : JackPortIsOutput);
    JackPhysicalDevices found;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    for (std::size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
        std::string owner = port_client_name(ports[i]);
        auto device = std::ranges::find(found.devices, owner, &JackPhysicalDevice::client);
        if (device == found.devices.end()) device = found.devices.insert(found.devices.end(), {std::move(owner), {}});
        device->ports.emplace_back(ports[i]);
    }
    jack_free(ports);
    // JACK lists ports by the slot they took, which reuses freed slots, so the
    // channel order is the order of the port names.
    for (JackPhysicalDevice& d : found.devices) std::ranges::stable_sort(d.ports, natural_less);
    if (!found.devices.empty()) {
        const auto system = std::ranges::find(found.devices, std::string("system"), &JackPhysicalDevice::client);
        found.default_index = system != found.devices.end() ? std::size_t(system - found.devices.begin()) : 0;
    }
    return found;
}

} // namespace daw::audio_jack
