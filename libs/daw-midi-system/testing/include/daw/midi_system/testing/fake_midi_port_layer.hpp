#pragma once
// A scripted system MIDI layer for tests: the port lists the system shows
// (unreadable names as empty texts, the application's own ports included as
// the system would list them), clients that fail to open, connections that
// fail, and a record of every client, connection and sent message. Input
// ports deliver what the test injects, on the injecting thread. The state is
// locked, so a test may script and read it while a worker uses the layer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/midi_system/midi_port_layer.hpp"

namespace daw::midi_system::testing {

struct FakeConnection {
    std::string port;
    std::size_t index = 0; // in the system's listing
    friend bool operator==(const FakeConnection&, const FakeConnection&) = default;
};

struct FakeSentMessage {
    std::string port;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const FakeSentMessage&, const FakeSentMessage&) = default;
};

class FakeMidiPortLayer final : public MidiPortLayer, public std::enable_shared_from_this<FakeMidiPortLayer> {
public:
    // ---- scripting ------------------------------------------------------
    void set_outputs(std::vector<std::string> names) {
        std::lock_guard lock(mutex_);
        outputs_ = std::move(names);
    }
    void set_inputs(std::vector<std::string> names) {
        std::lock_guard lock(mutex_);
        inputs_ = std::move(names);
    }
    // Every client created from now on fails with this text (none: succeeds).
    void fail_clients(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        client_error_ = std::move(error);
    }
    // Only the listing clients ("daw-midi-system-list") fail with this text.
    void fail_listing_clients(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        listing_client_error_ = std::move(error);
    }
    // Connections to this port name fail with "connection refused: {name}".
    void refuse_connections_to(std::string name) {
        std::lock_guard lock(mutex_);
        refused_.insert(std::move(name));
    }
    // Delivers `bytes` to every input connection of port `name`.
    void inject(const std::string& name, std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        for (const auto& [client, connection] : input_connections_) {
            if (connection.port == name) connection.receiver->on_midi_bytes_realtime(bytes);
        }
    }

    // ---- what happened --------------------------------------------------
    [[nodiscard]] std::vector<FakeSentMessage> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Names of the clients created, in order.
    [[nodiscard]] std::vector<std::string> clients() const {
        std::lock_guard lock(mutex_);
        return clients_;
    }
    // Ports connected, in order (outputs and inputs).
    [[nodiscard]] std::vector<FakeConnection> connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // How often clients of this name listed ports.
    [[nodiscard]] std::size_t listings_by(std::string_view client_name) const {
        std::lock_guard lock(mutex_);
        const auto found = listings_.find(std::string(client_name));
        return found == listings_.end() ? 0 : found->second;
    }
    [[nodiscard]] std::size_t open_input_connections() const {
        std::lock_guard lock(mutex_);
        return input_connections_.size();
    }

    // ---- the layer ------------------------------------------------------
    std::expected<std::unique_ptr<MidiOutputClient>, std::string> create_output_client(
        std::string_view client_name) override {
        if (auto error = register_client(client_name)) return std::unexpected(std::move(*error));
        return std::make_unique<Output>(shared_from_this(), std::string(client_name));
    }
    std::expected<std::unique_ptr<MidiInputClient>, std::string> create_input_client(
        std::string_view client_name) override {
        if (auto error = register_client(client_name)) return std::unexpected(std::move(*error));
        return std::make_unique<Input>(shared_from_this(), std::string(client_name));
    }

private:
    std::optional<std::string> register_client(std::string_view client_name) {
        std::lock_guard lock(mutex_);
        if (client_error_) return client_error_;
        if (listing_client_error_ && client_name == kListingClientName) return listing_client_error_;
        clients_.emplace_back(client_name);
        return std::nullopt;
    }
    std::vector<std::string> list(const std::string& client_name, bool outputs) {
        std::lock_guard lock(mutex_);
        ++listings_[client_name];
        return outputs ? outputs_ : inputs_;
    }
    std::expected<void, std::string> connect(const std::vector<std::string>& listed, std::size_t index) {
        if (index >= listed.size()) return std::unexpected(std::string("no such port"));
        std::lock_guard lock(mutex_);
        if (refused_.contains(listed[index])) return std::unexpected("connection refused: " + listed[index]);
        connections_.push_back({listed[index], index});
        return {};
    }

    class Output final : public MidiOutputClient {
    public:
        Output(std::shared_ptr<FakeMidiPortLayer> layer, std::string name)
            : layer_(std::move(layer)), name_(std::move(name)) {}
        std::vector<std::string> port_names() override { return listed_ = layer_->list(name_, true); }
        std::expected<void, std::string> connect(std::size_t index) override {
            auto connected = layer_->connect(listed_, index);
            if (connected) port_ = listed_[index];
            return connected;
        }
        void send(std::span<const std::uint8_t> bytes) override {
            std::lock_guard lock(layer_->mutex_);
            layer_->sent_.push_back({port_, {bytes.begin(), bytes.end()}});
        }

    private:
        std::shared_ptr<FakeMidiPortLayer> layer_;
        std::string name_;
        std::vector<std::string> listed_;
        std::string port_;
    };

    class Input final : public MidiInputClient {
    public:
        Input(std::shared_ptr<FakeMidiPortLayer> layer, std::string name)
            : layer_(std::move(layer)), name_(std::move(name)) {}
        ~Input() override {
            std::lock_guard lock(layer_->mutex_);
            layer_->input_connections_.erase(this);
        }
        std::vector<std::string> port_names() override { return listed_ = layer_->list(name_, false); }
        std::expected<void, std::string> connect(std::size_t index, MidiInputReceiver& receiver) override {
            auto connected = layer_->connect(listed_, index);
            if (!connected) return connected;
            std::lock_guard lock(layer_->mutex_);
            layer_->input_connections_.emplace(this, Connection{listed_[index], &receiver});
            return {};
        }

    private:
        std::shared_ptr<FakeMidiPortLayer> layer_;
        std::string name_;
        std::vector<std::string> listed_;
    };

    struct Connection {
        std::string port;
        MidiInputReceiver* receiver;
    };

    mutable std::mutex mutex_;
    std::vector<std::string> outputs_;
    std::vector<std::string> inputs_;
    std::optional<std::string> client_error_;
    std::optional<std::string> listing_client_error_;
    std::set<std::string> refused_;
    std::vector<FakeSentMessage> sent_;
    std::vector<std::string> clients_;
    std::vector<FakeConnection> connections_;
    std::map<std::string, std::size_t> listings_;
    std::map<const Input*, Connection> input_connections_;
};

} // namespace daw::midi_system::testing
