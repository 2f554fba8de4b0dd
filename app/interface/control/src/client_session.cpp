/*
 * Serves one client with up to three threads that meet in the Outbox. The reader cuts the received
 * bytes into lines and hands calls to the application, whose replies are queued under a ticket;
 * the writer takes lines out and sends them; the pump feeds in events. The reader starts the other
 * two and joins them before it reports the session finished. A gentle stop is begin_drain, then
 * refuse_owed if answers are still missing; abort cuts everything short.
 */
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
// A call the client sent before the server stopped, never run.
constexpr std::string_view kStoppingText = "control channel is stopping";
// A call under way whose answer did not come before the server's stop ended.
constexpr std::string_view kStoppedBeforeAnswerText = "control channel stopped before the answer";

} // namespace

// Owed and queued answers share one limit: with a capacity of 1024, 1000 owed and 24 queued leave
// no room. The bytes are those already queued, so the last answer let in may carry the total past
// the limit.
bool Outbox::has_room() const {
    return owed_.size() + answers_.size() < answer_capacity_ && answer_bytes_ < kMaxQueuedAnswerBytes;
}

bool Outbox::wait_for_room() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return aborted_ || has_room(); });
    return !aborted_;
}

// Calls are tracked by ticket since a client may reuse an id: two calls with the same id get two
// tickets and both are answered.
std::uint64_t Outbox::expect_answer(std::string id) {
    std::lock_guard lock(mutex_);
    owed_.emplace(next_ticket_, std::move(id));
    return next_ticket_++;
}

void Outbox::queue_answer(std::string line) {
    answer_bytes_ += line.size();
    answers_.push_back(std::move(line));
}

// Erasing the ticket lets a call be answered once only; a second reply, or one that comes after
// refuse_owed, finds no ticket and is dropped. The answer moves from owed to queued, so the count
// in has_room stays the same.
void Outbox::push_owed_answer(std::uint64_t ticket, std::string line) {
    {
        std::lock_guard lock(mutex_);
        // Refused already, or the connection is gone.
        if (owed_.erase(ticket) == 0 || aborted_) return;
        queue_answer(std::move(line));
    }
    ready_.notify_one();
}

void Outbox::push_answer(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (aborted_) return;
        queue_answer(std::move(line));
    }
    ready_.notify_one();
}

void Outbox::push_event(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (aborted_ || events_ended_) return;
        if (events_.size() == event_capacity_) {
            events_.pop_front();
            ++dropped_;
        }
        events_.push_back(std::move(line));
    }
    ready_.notify_one();
}

// Losses before this queue join those within it: 2 added here and 3 pushed out by push_event reach
// the client as one gap of 5.
void Outbox::add_dropped(std::uint64_t count) {
    {
        std::lock_guard lock(mutex_);
        if (events_ended_) return;
        dropped_ += count;
    }
    ready_.notify_one();
}

// Clearing the count matters as much as clearing the queue, or next would still send a gap line.
// Nobody is woken, since this gives the writer nothing to do.
void Outbox::end_events() {
    std::lock_guard lock(mutex_);
    events_ended_ = true;
    events_.clear();
    dropped_ = 0;
}

// Done under one lock, so a reply racing with it either gets in first as the real answer or finds
// its ticket gone. The map is sorted by ticket, so refusals are queued in the order of the calls.
void Outbox::refuse_owed(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& [ticket, id] : owed_) {
            if (!aborted_) queue_answer(error_line(id, text));
        }
        owed_.clear();
    }
    ready_.notify_one();
}

void Outbox::finish_requests() {
    end_events();
    {
        std::lock_guard lock(mutex_);
        requests_done_ = true;
    }
    ready_.notify_one();
}

void Outbox::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    ready_.notify_one();
    room_.notify_all();
}

// Answers go first, then the gap, then events: with one answer, 3 dropped and one event waiting,
// three calls return them in that order. After finish_requests it returns nothing only when no
// answer is owed or queued; after abort it does so at once and leaves queued lines unsent.
std::optional<std::string> Outbox::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] {
        return aborted_ || !answers_.empty() || dropped_ > 0 || !events_.empty() || (requests_done_ && owed_.empty());
    });
    if (aborted_) return std::nullopt;
    std::string line;
    if (!answers_.empty()) {
        line = std::move(answers_.front());
        answers_.pop_front();
        // The size taken off is the one queue_answer added, as the line is unchanged in between.
        answer_bytes_ -= line.size();
        room_.notify_one();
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
      outbox_(std::make_shared<Outbox>(settings.event_queue_capacity, settings.answer_queue_capacity)) {}

// The descriptor is closed only after the join, so no thread can use its number once the system
// has given it to another file.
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

// The flag is set before the shutdown, so lines the reader parses afterwards are refused rather
// than run. Once the received bytes are used up, recv returns 0 and the reader ends in the usual
// way.
void ClientSession::begin_drain() {
    draining_.store(true, std::memory_order_release);
    outbox_->end_events();
    // The reader still gets what the client had sent; the client's later sends fail.
    ::shutdown(fd_, SHUT_RD);
}

void ClientSession::refuse_owed() { outbox_->refuse_owed(kStoppedBeforeAnswerText); }

// Each step frees a different wait: the flag ends the loops, the outbox wakes the writer and a
// reader waiting for room, the shutdown ends a blocked recv or send. Calling it again does no
// harm.
void ClientSession::abort() {
    stopping_.store(true, std::memory_order_release);
    outbox_->abort();
    ::shutdown(fd_, SHUT_RDWR);
}

// Joining the reader is enough, because it joins the pump and the writer before it ends.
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
        // With "ab\ncd" in the buffer, "ab" is handled, "cd" is kept and scanned becomes 2; when
        // "e\n" arrives the search starts at 2, finds the break at 3 and yields "cde".
        for (std::size_t end = buffer.find('\n', scanned); end != std::string::npos; end = buffer.find('\n', line_start)) {
            std::string_view line(buffer.data() + line_start, end - line_start);
            line_start = end + 1;
            if (line.size() > settings_.max_line_bytes) {
                too_long = true;
                break;
            }
            // The "\r" has already counted towards the length limit. Blank lines are skipped
            // without an answer.
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            // A client that does not read its answers is not read either.
            if (!outbox_->wait_for_room()) break;
            handle_line(line);
        }
        // An unfinished line is refused as soon as it passes the limit, without waiting for its
        // line break, so the buffer never grows beyond the limit plus one kReadChunk.
        if (!too_long) {
            buffer.erase(0, line_start);
            scanned = buffer.size();
            too_long = buffer.size() > settings_.max_line_bytes;
        }
        if (too_long) {
            outbox_->push_answer(error_line("null", "control request line exceeds " +
                                                        std::to_string(settings_.max_line_bytes) + " bytes"));
            break;
        }
    }
    // No event goes out from here on, so the subscription ends now rather than
    // when the server next reaps the session: emitters stop counting a client
    // that has left. The answers still owed go out before the writer ends.
    outbox_->finish_requests();
    // The pump loops until this flag is set, so it comes before the join. Joining the writer may
    // take as long as the calls under way need to answer, unless they are refused or the session
    // is aborted.
    stopping_.store(true, std::memory_order_release);
    if (pump_.joinable()) pump_.join();
    subscription_.reset();
    if (writer_.joinable()) writer_.join();
    ::shutdown(fd_, SHUT_RDWR);
    finished_.store(true, std::memory_order_release);
}

void ClientSession::write_lines() {
    daw::core::set_current_thread_role("korvanel-control-writer");
    // The line is sent outside the outbox's lock, so a slow client holds up this thread but not
    // those that push.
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
        // Matching events lost before they reached this queue are counted.
        if (const auto dropped = subscription->dropped(); dropped != seen_dropped) {
            // The subscription reports a running total, so only the growth is passed on: 5 seen
            // and 8 now adds 3.
            outbox_->add_dropped(dropped - seen_dropped);
            seen_dropped = dropped;
        }
        if (event) outbox_->push_event(event_line(event->name, event->payload));
    }
}

void ClientSession::subscribe(std::vector<std::string> prefixes) {
    if (subscription_) {
        subscription_->set_prefixes(std::move(prefixes));
        return;
    }
    auto subscription = app_.events().subscribe(shell::EventHub::kDefaultCapacity, std::move(prefixes));
    pump_ = std::thread([this, subscription] { pump_events(subscription); });
    // Set only once the pump runs: if the thread cannot start, the member stays empty and a later
    // subscribe request tries again.
    subscription_ = std::move(subscription);
}

void ClientSession::handle_line(std::string_view line) {
    ControlRequest request = parse_request_line(line);
    const bool draining = draining_.load(std::memory_order_acquire);
    if (auto* call = std::get_if<CommandRequest>(&request)) {
        if (draining) return outbox_->push_answer(error_line(call->id, kStoppingText));
        // The ticket must exist before the call is handed on, since a reply without one is
        // dropped. The reply sink shares ownership of the outbox instead of holding the session,
        // so it may run after the session is gone.
        const std::uint64_t ticket = outbox_->expect_answer(call->id);
        app_.invoke(std::move(call->command), std::move(call->payload),
                    [outbox = outbox_, ticket, id = std::move(call->id)](shell::CommandOutcome outcome) {
                        outbox->push_owed_answer(ticket, answer_line(id, outcome));
                    });
    } else if (auto* wanted = std::get_if<SubscribeRequest>(&request)) {
        std::string id = std::move(wanted->id);
        if (draining) {
            if (!id.empty()) outbox_->push_answer(error_line(id, kStoppingText));
            return;
        }
        try {
            subscribe(std::move(wanted->prefixes));
        } catch (const std::system_error& error) {
            if (!id.empty()) outbox_->push_answer(error_line(id, std::string("event pump: ") + error.what()));
            return;
        }
        // The pump is already running here, so an event may reach the client before this answer.
        if (!id.empty()) outbox_->push_answer(answer_line(id, shell::CommandOutcome{true, "null", std::nullopt}));
    } else if (auto* list = std::get_if<ListCommandsRequest>(&request)) {
        outbox_->push_answer(draining ? error_line(list->id, kStoppingText)
                                      : answer_line(list->id, shell::CommandOutcome{true, settings_.command_list_json,
                                                                                    std::nullopt}));
    } else {
        const auto& bad = std::get<BadRequest>(request);
        outbox_->push_answer(error_line(bad.id, bad.why));
    }
}

} // namespace korvanel::control
