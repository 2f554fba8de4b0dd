#include "client_session.hpp"
#include "send_all.hpp"

#include "korvanel/control/control_protocol.hpp"

#include "daw/core/thread_name.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

namespace korvanel::control {
namespace {

constexpr std::size_t kReadChunk = 65536;
// How long the event pump waits before it looks at the stop flag again.
constexpr auto kPumpWake = std::chrono::milliseconds(50);

} // namespace

void Outbox::expect_answer() {
    std::lock_guard lock(mutex_);
    ++awaited_;
}

void Outbox::push_answer(std::string line, bool was_expected) {
    {
        std::lock_guard lock(mutex_);
        if (was_expected) --awaited_;
        if (aborted_) return;
        answers_.push_back(std::move(line));
    }
    ready_.notify_one();
}

void Outbox::push_event(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (aborted_ || requests_done_) return;
        if (events_.size() == event_capacity_) {
            events_.pop_front();
            ++dropped_;
        }
        events_.push_back(std::move(line));
    }
    ready_.notify_one();
}

void Outbox::add_dropped(std::uint64_t count) {
    {
        std::lock_guard lock(mutex_);
        dropped_ += count;
    }
    ready_.notify_one();
}

void Outbox::finish_requests() {
    {
        std::lock_guard lock(mutex_);
        requests_done_ = true;
        events_.clear();
        dropped_ = 0;
    }
    ready_.notify_one();
}

void Outbox::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    ready_.notify_one();
}

std::optional<std::string> Outbox::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] {
        return aborted_ || !answers_.empty() || dropped_ > 0 || !events_.empty() || (requests_done_ && awaited_ == 0);
    });
    if (aborted_) return std::nullopt;
    std::string line;
    if (!answers_.empty()) {
        line = std::move(answers_.front());
        answers_.pop_front();
    } else if (dropped_ > 0) {
        // The gap is reported where it is: before the newer events that were kept.
        line = dropped_line(std::exchange(dropped_, 0));
    } else if (!events_.empty()) {
        line = std::move(events_.front());
        events_.pop_front();
    } else {
        return std::nullopt;
    }
    return line;
}

ClientSession::ClientSession(shell::AppHandle app, int fd, const ControlServer::Settings& settings)
    : app_(std::move(app)), fd_(fd), settings_(settings),
      outbox_(std::make_shared<Outbox>(settings.event_queue_capacity)) {}

ClientSession::~ClientSession() {
    abort();
    join();
    ::close(fd_);
}

bool ClientSession::start() {
    try {
        reader_ = std::thread([this] { read_requests(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void ClientSession::abort() {
    stopping_.store(true, std::memory_order_release);
    outbox_->abort();
    ::shutdown(fd_, SHUT_RDWR);
}

void ClientSession::join() {
    if (reader_.joinable()) reader_.join();
}

void ClientSession::read_requests() {
    daw::core::set_current_thread_role("korvanel-control-client");
    try {
        writer_ = std::thread([this] { write_lines(); });
    } catch (const std::system_error&) {
        ::shutdown(fd_, SHUT_RDWR);
        finished_.store(true, std::memory_order_release);
        return;
    }
    std::string buffer;
    std::size_t scanned = 0; // bytes of `buffer` known to hold no line break
    while (!stopping_.load(std::memory_order_acquire)) {
        const std::size_t old_size = buffer.size();
        buffer.resize(old_size + kReadChunk);
        const auto got = ::recv(fd_, buffer.data() + old_size, kReadChunk, 0);
        if (got < 0 && errno == EINTR) {
            buffer.resize(old_size);
            continue;
        }
        if (got <= 0) break;
        buffer.resize(old_size + static_cast<std::size_t>(got));
        std::size_t line_start = 0;
        bool too_long = false;
        for (std::size_t end = buffer.find('\n', scanned); end != std::string::npos; end = buffer.find('\n', line_start)) {
            std::string_view line(buffer.data() + line_start, end - line_start);
            line_start = end + 1;
            if (line.size() > settings_.max_line_bytes) {
                too_long = true;
                break;
            }
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.find_first_not_of(" \t") != std::string_view::npos) handle_line(line);
        }
        if (!too_long) {
            buffer.erase(0, line_start);
            scanned = buffer.size();
            too_long = buffer.size() > settings_.max_line_bytes;
        }
        if (too_long) {
            outbox_->push_answer(error_line("null", "control request line exceeds " +
                                                        std::to_string(settings_.max_line_bytes) + " bytes"),
                                 false);
            break;
        }
    }
    // The answers still owed go out before the writer ends.
    outbox_->finish_requests();
    if (writer_.joinable()) writer_.join();
    stopping_.store(true, std::memory_order_release);
    if (pump_.joinable()) pump_.join();
    ::shutdown(fd_, SHUT_RDWR);
    finished_.store(true, std::memory_order_release);
}

void ClientSession::write_lines() {
    daw::core::set_current_thread_role("korvanel-control-writer");
    while (auto line = outbox_->next()) {
        if (!send_all(fd_, *line)) break;
    }
    // A client that cannot be written to is gone: wake the reader too.
    outbox_->abort();
    ::shutdown(fd_, SHUT_RDWR);
}

void ClientSession::pump_events(std::shared_ptr<shell::EventSubscription> subscription) {
    daw::core::set_current_thread_role("korvanel-control-events");
    std::uint64_t seen_dropped = 0;
    while (!stopping_.load(std::memory_order_acquire)) {
        auto event = subscription->next(kPumpWake);
        // Events lost before they could be filtered may have matched: counted.
        if (const auto dropped = subscription->dropped(); dropped != seen_dropped) {
            outbox_->add_dropped(dropped - seen_dropped);
            seen_dropped = dropped;
        }
        if (!event) continue;
        bool wanted = false;
        {
            std::lock_guard lock(prefixes_mutex_);
            wanted = matches_prefix(event->name, prefixes_);
        }
        if (wanted) outbox_->push_event(event_line(event->name, event->payload));
    }
}

void ClientSession::subscribe(std::vector<std::string> prefixes) {
    {
        std::lock_guard lock(prefixes_mutex_);
        prefixes_ = std::move(prefixes);
    }
    if (pump_.joinable()) return;
    auto subscription = app_.events().subscribe();
    pump_ = std::thread([this, subscription = std::move(subscription)]() mutable { pump_events(std::move(subscription)); });
}

void ClientSession::handle_line(std::string_view line) {
    ControlRequest request = parse_request_line(line);
    if (auto* call = std::get_if<CommandRequest>(&request)) {
        outbox_->expect_answer();
        app_.invoke(std::move(call->command), std::move(call->payload),
                    [outbox = outbox_, id = std::move(call->id)](shell::CommandOutcome outcome) {
                        outbox->push_answer(answer_line(id, outcome), true);
                    });
    } else if (auto* wanted = std::get_if<SubscribeRequest>(&request)) {
        std::string id = std::move(wanted->id);
        try {
            subscribe(std::move(wanted->prefixes));
        } catch (const std::system_error& error) {
            if (!id.empty()) outbox_->push_answer(error_line(id, std::string("event pump: ") + error.what()), false);
            return;
        }
        if (!id.empty()) outbox_->push_answer(answer_line(id, shell::CommandOutcome{true, "null", std::nullopt}), false);
    } else if (auto* list = std::get_if<ListCommandsRequest>(&request)) {
        outbox_->push_answer(answer_line(list->id, shell::CommandOutcome{true, settings_.command_list_json, std::nullopt}),
                             false);
    } else {
        const auto& bad = std::get<BadRequest>(request);
        outbox_->push_answer(error_line(bad.id, bad.why), false);
    }
}

} // namespace korvanel::control
