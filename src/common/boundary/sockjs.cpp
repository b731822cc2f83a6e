/*
 * Serves SockJS sessions over WebSocket and over HTTP polling and streaming, behind one
 * SockJsSocket interface for the application. mount directs HTTP requests to route and WebSocket
 * requests to upgrade; both work on the sessions in the shared State, whose registry is guarded by
 * its mutex. Client frames pass through parseSockJsClientFrame to SessionBase::deliver, while the
 * application's messages go out through send, at once or by way of a queue. A timer sweeps the
 * registry for heartbeats and timeouts. Application callbacks run after the registry's and the
 * HTTP session's mutexes are released, so they may call back into the session.
 */
#include "common/boundary/sockjs.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unordered_map>

#include "common/boundary/api_answers.hpp"
#include "common/control/ascii.hpp"
#include "common/control/scheduler.hpp"

namespace mervane::common::boundary {

namespace {

using control::Clock;
using TimePoint = Clock::TimePoint;

constexpr std::string_view OPEN_FRAME = "o";
constexpr std::string_view HEARTBEAT_FRAME = "h";
constexpr std::string_view JAVASCRIPT = "application/javascript; charset=UTF-8";
constexpr std::string_view NO_CACHE = "no-store, no-cache, no-transform, must-revalidate, max-age=0";

std::string dumpAscii(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The code 2010 with the reason "Another connection still open" gives c[2010,"Another connection
// still open"].
std::string closeFrame(std::uint16_t code, const std::string& reason) {
    return "c" + dumpAscii(nlohmann::json::array({code, reason}));
}

// A server or session id of the URL: not empty, no ".".
bool validId(const std::string& id) { return !id.empty() && id.find('.') == std::string::npos; }

enum class Receiver { POLLING, STREAMING, EVENTSOURCE };

// How a frame goes out on an HTTP receiver.
std::string framed(Receiver kind, std::string_view frame) {
    // An event ends with an empty line, while the other receivers get one line per frame: a
    // heartbeat is "data: h\r\n\r\n" or "h\n". The JSON in a frame has its line breaks escaped, so
    // the ending cannot occur inside it.
    if (kind == Receiver::EVENTSOURCE) return "data: " + std::string(frame) + "\r\n\r\n";
    return std::string(frame) + "\n";
}

}  // namespace

// The messages x and y give a["x","y"]; a single message is still wrapped in an array.
std::string sockJsMessageFrame(const std::vector<std::string>& messages) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& message : messages) array.push_back(message);
    return "a" + dumpAscii(array);
}

namespace {

// Reads a client frame without building a document of it: a frame is one text or one array of
// texts, so the first value of another type, and any nesting below the array, ends the read.
// A frame of 64 KiB of "[" would otherwise become tens of thousands of nested arrays.
class ClientFrameReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::string> messages;

    // Accepts a text inside the array or as the whole frame. Returning false from a handler makes
    // sax_parse stop and report failure, so the types refused below end the read at once.
    bool string(string_t& text) override {
        if (inArray_) {
            messages.push_back(std::move(text));
            return true;
        }
        if (started_) return false;
        started_ = true;
        messages.push_back(std::move(text));
        return true;
    }
    // started_ is already set when a nested array begins, so [["x"]] fails at its inner bracket.
    bool start_array(std::size_t) override {
        if (started_) return false;
        started_ = inArray_ = true;
        return true;
    }
    bool end_array() override {
        inArray_ = false;
        return true;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool started_ = false;
    bool inArray_ = false;
};

}  // namespace

// The frame "x", quotes included, gives one message, ["x","y"] gives two, and [] gives an empty
// list, which is not a failure. Broken JSON, an empty frame or text after the value gives nullopt,
// and messages read before the error are dropped.
std::optional<std::vector<std::string>> parseSockJsClientFrame(std::string_view frame) {
    ClientFrameReader reader;
    if (!nlohmann::json::sax_parse(frame.begin(), frame.end(), &reader)) return std::nullopt;
    return std::move(reader.messages);
}

class SessionBase;

struct SockJsServer::State {
    State(std::string pathPrefix, SockJsCallbacks app, Clock& timerClock, SockJsOptions sockJsOptions)
        : prefix(std::move(pathPrefix)),
          prefixSegments(control::ascii::splitSkippingEmpty(prefix, "/")),
          callbacks(std::move(app)),
          options(std::move(sockJsOptions)),
          clock(timerClock) {}

    // A request without an Origin header passes. Otherwise each Origin value must equal one of the
    // own origins, ignoring letter case, so two headers with one foreign value are refused.
    // Without an ownOrigins callback the list is empty, and a request that carries an Origin is
    // refused.
    bool originAllowed(const HttpRequest& request) const {
        const auto origins = request.headerValues("Origin");
        if (origins.empty()) return true;
        const auto own = options.ownOrigins ? options.ownOrigins() : std::vector<std::string>{};
        return std::all_of(origins.begin(), origins.end(), [&](const std::string& origin) {
            const std::string value = control::ascii::lowerCase(origin);
            return std::any_of(own.begin(), own.end(), [&](const std::string& mine) {
                return control::ascii::lowerCase(mine) == value;
            });
        });
    }

    // Must stay declared before prefixSegments, which is split from it: members are initialised in
    // the order of their declaration.
    const std::string prefix;
    std::vector<std::string> prefixSegments;
    const SockJsCallbacks callbacks;
    const SockJsOptions options;
    Clock& clock;

    // Guards sessions, nextWebSocket and stopped.
    mutable std::mutex mutex;
    // HTTP sessions by their URL id; WebSocket sessions by a key of their own.
    std::unordered_map<std::string, std::shared_ptr<SessionBase>> sessions;
    std::uint64_t nextWebSocket = 0;
    // Set by the destructor of SockJsServer; after that no session enters the registry.
    bool stopped = false;
    std::unique_ptr<control::IntervalScheduler> timer;
};

// What every transport's session shares: the application's callbacks, run once each.
class SessionBase : public SockJsSocket {
public:
    SessionBase(std::shared_ptr<SockJsServer::State> state, std::string key, std::string id)
        : state_(std::move(state)), key_(std::move(key)), id_(std::move(id)) {}

    const std::string& id() const override { return id_; }
    const std::string& key() const { return key_; }

    // The messages of one client frame, in order; one frame at a time.
    void deliver(const std::vector<std::string>& messages) {
        std::lock_guard guard(deliverMutex_);
        deliveringThread_.store(std::this_thread::get_id());
        // Clears the thread id also when a message handler throws. It is destroyed before guard,
        // so the id is gone before another thread can enter.
        struct Done {
            std::atomic<std::thread::id>& thread;
            ~Done() { thread.store(std::thread::id()); }
        } done{deliveringThread_};
        for (const auto& message : messages) {
            // finish sets the flag before it waits for the lock, so a session ended on another
            // thread delivers nothing after the message being handled. With three messages and an
            // end during the second, the third is dropped.
            if (finished_.load()) return;
            if (state_->callbacks.onMessage) state_->callbacks.onMessage(*this, message);
        }
    }

    // The session has ended: the application hears of it once, never while a message is being
    // delivered on another thread. A message handler that closes its own session ends up here
    // with the lock already held by its delivery.
    void finish() {
        // The exchange lets only the first caller through, whichever of close, the sweep, the
        // WebSocket's end or the server's destructor comes first.
        if (finished_.exchange(true)) return;
        // Only this thread can have stored its own id, so an equal id means that the lock is held
        // further up this call stack. Locking the mutex again would be undefined behaviour.
        if (deliveringThread_.load() == std::this_thread::get_id()) return finishLocked();
        std::lock_guard guard(deliverMutex_);
        finishLocked();
    }
    bool finished() const { return finished_.load(); }

    // The timer's chores; true when the session is to leave the registry.
    virtual bool sweep(TimePoint now) = 0;

protected:
    // The session keeps State alive, and State's registry keeps the session alive. The cycle is
    // broken when forget or the server's destructor takes the session out of the registry.
    const std::shared_ptr<SockJsServer::State> state_;

private:
    // The key in the registry. For an HTTP session it equals the id; for a WebSocket session it
    // comes from a counter, such as "ws:7", while the id repeats when a client uses the same URL
    // again.
    const std::string key_;
    const std::string id_;
    void finishLocked() {
        if (state_->callbacks.onClose) state_->callbacks.onClose(*this);
    }

    std::mutex deliverMutex_;
    // The thread inside deliver (none outside it), so that a close from its own handler is
    // told apart from one that has to wait for the delivery.
    std::atomic<std::thread::id> deliveringThread_{};
    std::atomic<bool> finished_{false};
};

namespace {

// The pointer is compared as well as the key, so another session registered under the same key
// stays. Callers hold a shared_ptr of their own, so the erase does not destroy the session under
// the mutex.
void forget(SockJsServer::State& state, const SessionBase& session) {
    std::lock_guard guard(state.mutex);
    auto it = state.sessions.find(session.key());
    if (it != state.sessions.end() && it->second.get() == &session) state.sessions.erase(it);
}

// A SockJS session over one WebSocket: every frame is one WebSocket message.
class WebSocketSockJs final : public SessionBase {
public:
    WebSocketSockJs(std::shared_ptr<SockJsServer::State> state, std::string key, std::string id,
                    std::shared_ptr<WebSocketSession> webSocket)
        : SessionBase(std::move(state), std::move(key), std::move(id)), webSocket_(std::move(webSocket)) {
        touch();
    }

    // Only a queued frame puts off the next heartbeat; after a refused one the connection still
    // counts as silent.
    SendResult send(std::string message) override {
        if (closing_.load()) return SendResult::CLOSED;
        const SendResult result = webSocket_->sendText(sockJsMessageFrame({message}));
        if (result == SendResult::QUEUED) touch();
        return result;
    }
    // The code and reason for the SockJS client travel in the close frame, which has to go first;
    // the WebSocket itself closes with 1000. The application's onClose is not called here but
    // through finish, from the WebSocket's onClose or the server's destructor.
    void close(std::uint16_t code, std::string reason) override {
        if (closing_.exchange(true)) return;
        webSocket_->sendText(closeFrame(code, reason));
        webSocket_->close(1000, reason);
    }
    bool isOpen() const override { return !closing_.load() && webSocket_->isOpen(); }

    void sendRaw(std::string_view frame) {
        if (webSocket_->sendText(std::string(frame)) == SendResult::QUEUED) touch();
    }
    // A frame the client should not have sent: the connection ends without a close frame.
    void brokenFraming() {
        // From here on send returns CLOSED and a later close does nothing.
        closing_.store(true);
        webSocket_->close(1002, "Broken framing");
    }

    bool sweep(TimePoint now) override {
        if (!isOpen()) return false;  // the frame's onClose removes it
        // Rebuilds the time from its tick count. With a heartbeat of 25 s and the last frame
        // queued at 100 s, a sweep at 125 s or later sends one, which restarts the interval once
        // it is queued.
        if (now - TimePoint(TimePoint::duration(lastSent_.load())) >= state_->options.heartbeat) {
            sendRaw(HEARTBEAT_FRAME);
        }
        return false;
    }

private:
    void touch() { lastSent_.store(state_->clock.now().time_since_epoch().count()); }

    const std::shared_ptr<WebSocketSession> webSocket_;
    // A tick count in an atomic, because the sweep reads it on the timer's thread while send may
    // write it on another.
    std::atomic<TimePoint::rep> lastSent_{0};
    std::atomic<bool> closing_{false};
};

// A SockJS session over HTTP requests: messages wait in the session until a poll or a
// streaming answer (the receiver) takes them.
class HttpSockJs final : public SessionBase {
public:
    // The detached time starts at creation, so a client that never opens a receiver is timed out
    // like one that has lost it.
    HttpSockJs(std::shared_ptr<SockJsServer::State> state, std::string id)
        : SessionBase(std::move(state), id, id) {
        lastSent_ = detachedSince_ = state_->clock.now();
    }

    // Writes at once when a receiver is attached and queues otherwise. With maxQueuedMessages at
    // 2, a third waiting message is refused with QUEUE_FULL and the two before it stay. Between
    // pollNow and attach there is no receiver_ yet, so messages are queued and attach sends them.
    SendResult send(std::string message) override {
        std::lock_guard guard(mutex_);
        if (closeFrame_) return SendResult::CLOSED;
        if (receiver_) return writeLocked(sockJsMessageFrame({message}));
        if (pending_.size() >= state_->options.maxQueuedMessages) return SendResult::QUEUE_FULL;
        pending_.push_back(std::move(message));
        return SendResult::QUEUED;
    }

    // Messages still queued are discarded. The close frame is kept, because later polls and
    // streams are answered with it until the sweep removes the session.
    void close(std::uint16_t code, std::string reason) override {
        {
            std::lock_guard guard(mutex_);
            if (closeFrame_) return;
            closeFrame_ = closeFrame(code, reason);
            closedAt_ = state_->clock.now();
            pending_.clear();
            if (receiver_) {
                // Writing to a poll already ends the receiver, and endLocked then finds none and
                // returns; a stream below its limit is ended by that second call.
                writeLocked(*closeFrame_);
                endLocked();
            }
        }
        // Called with mutex_ released: finish may wait for a message handler on another thread
        // that itself needs mutex_ for send, and onClose may ask isOpen. Holding the lock here
        // would block both.
        finish();
    }

    bool isOpen() const override {
        std::lock_guard guard(mutex_);
        return !closeFrame_.has_value();
    }

    // What a poll gets at once: the queued messages as one frame, the close frame, or the
    // refusal of a second receiver. nullopt: the poll is to wait (and counts as a receiver).
    std::optional<std::string> pollNow() {
        std::lock_guard guard(mutex_);
        if (closeFrame_) return *closeFrame_;
        // A poll that was told to wait but is not attached yet counts too, so two polls arriving
        // together cannot both wait.
        if (receiver_ || receiverComing_) return closeFrame(2010, "Another connection still open");
        if (!pending_.empty()) return takePendingLocked();
        receiverComing_ = true;
        detachedSince_ = state_->clock.now();
        return std::nullopt;
    }

    // Before a streaming answer: its close frame when the session has ended or another
    // receiver is open (the answer then ends at once); nullopt when it may stream.
    std::optional<std::string> streamRefusal() {
        std::lock_guard guard(mutex_);
        if (closeFrame_) return *closeFrame_;
        if (receiver_ || receiverComing_) return closeFrame(2010, "Another connection still open");
        receiverComing_ = true;
        detachedSince_ = state_->clock.now();
        return std::nullopt;
    }

    // Called when the held answer's stream opens. The session may have changed since pollNow or
    // streamRefusal let the request through, so the receiver, the close frame and the queue are
    // looked at again here.
    void attach(const std::shared_ptr<ResponseStream>& stream, Receiver kind, std::size_t alreadyWritten) {
        std::lock_guard guard(mutex_);
        receiverComing_ = false;
        if (receiver_) {
            stream->write(framed(kind, closeFrame(2010, "Another connection still open")));
            stream->end();
            return;
        }
        if (closeFrame_) {
            stream->write(framed(kind, *closeFrame_));
            stream->end();
            return;
        }
        receiver_ = stream;
        kind_ = kind;
        // The first piece counts towards streamingResponseLimit: a new xhr_streaming answer starts
        // at 2051 bytes, 2049 for the prelude and 2 for the open frame.
        streamed_ = alreadyWritten;
        lastSent_ = state_->clock.now();
        // Sends what was queued while the answer was on its way. For a poll this one frame also
        // ends the receiver.
        if (!pending_.empty()) writeLocked(takePendingLocked());
    }

    // A held answer has ended (the client went away, or the frame ended it): a receiver that
    // can no longer be written to is let go.
    void receiverEnded() {
        std::lock_guard guard(mutex_);
        // The end of an earlier answer may be reported after a new receiver has attached; the new
        // one is still open and must stay.
        if (receiver_ && !receiver_->isOpen()) {
            receiver_.reset();
            detachedSince_ = state_->clock.now();
        }
    }

    bool sweep(TimePoint now) override {
        bool timedOut = false;
        {
            std::lock_guard guard(mutex_);
            // A closed session stays for disconnectDelay so that the client can still fetch the
            // close frame. With a delay of 5 s and a close at 10 s it leaves at the first sweep
            // from 15 s on, provided no receiver is attached.
            if (closeFrame_) return !receiver_ && now - closedAt_ >= state_->options.disconnectDelay;
            if (receiver_) {
                // For a waiting poll the heartbeat is its one frame, so it also ends that request
                // and the client has to poll again.
                if (now - lastSent_ >= state_->options.heartbeat) writeLocked(std::string(HEARTBEAT_FRAME));
            } else if (!receiverComing_ && now - detachedSince_ >= state_->options.disconnectDelay) {
                // No receiver has been attached or on its way for disconnectDelay. Such a session
                // leaves the registry in the same sweep, so a later poll with its id opens a new
                // session.
                closeFrame_ = closeFrame(1002, "Connection interrupted");
                closedAt_ = now;
                pending_.clear();
                timedOut = true;
            }
        }
        // Outside the block above, so that mutex_ is free while the application's onClose runs.
        if (timedOut) finish();
        return timedOut;
    }

private:
    // Joins the whole queue in one frame, so three waiting messages cost a polling client one
    // request and not three. Needs mutex_ held.
    std::string takePendingLocked() {
        std::vector<std::string> messages(std::make_move_iterator(pending_.begin()),
                                          std::make_move_iterator(pending_.end()));
        pending_.clear();
        return sockJsMessageFrame(messages);
    }

    // Needs mutex_ held and receiver_ set. The limit is checked after the write, so a frame is not
    // cut: with a limit of 100 and 95 bytes streamed, a piece of 10 bytes goes out whole and then
    // the receiver ends.
    SendResult writeLocked(const std::string& frame) {
        const std::string piece = framed(kind_, frame);
        streamed_ += piece.size();
        lastSent_ = state_->clock.now();
        const SendResult result = receiver_->write(piece);
        if (kind_ == Receiver::POLLING || streamed_ >= state_->options.streamingResponseLimit ||
            result == SendResult::CLOSED) {
            endLocked();
        }
        return result;
    }

    // Ends the receiver, when one is attached: writing a frame may have ended it already (a
    // poll takes one frame, a stream its most bytes, and a receiver whose client is gone none).
    void endLocked() {
        if (!receiver_) return;
        receiver_->end();
        receiver_.reset();
        detachedSince_ = state_->clock.now();
    }

    mutable std::mutex mutex_;
    std::deque<std::string> pending_;
    std::shared_ptr<ResponseStream> receiver_;
    bool receiverComing_ = false;
    Receiver kind_ = Receiver::POLLING;
    std::size_t streamed_ = 0;
    std::optional<std::string> closeFrame_;
    TimePoint closedAt_{};
    TimePoint detachedSince_{};
    TimePoint lastSent_{};
};

using State = SockJsServer::State;

void addCors(HttpResponse& response, const HttpRequest& request) {
    const auto origin = request.header("Origin");
    // Browsers refuse "*" together with credentials, so the request's own origin is echoed when
    // there is one.
    response.setHeader("Access-Control-Allow-Origin", origin ? *origin : "*");
    response.setHeader("Access-Control-Allow-Credentials", "true");
    // Sent by a browser's preflight; repeating the list grants the headers it asks for.
    if (auto headers = request.header("Access-Control-Request-Headers")) {
        response.setHeader("Access-Control-Allow-Headers", *headers);
    }
}

HttpResponse withCors(HttpResponse response, const HttpRequest& request) {
    addCors(response, request);
    return response;
}

HttpResponse javascript(std::string body, const HttpRequest& request) {
    HttpResponse response;
    response.status = 200;
    response.setHeader("Content-Type", JAVASCRIPT);
    response.setHeader("Cache-Control", NO_CACHE);
    response.body = std::move(body);
    return withCors(std::move(response), request);
}

HttpResponse preflight(const HttpRequest& request, std::string_view methods) {
    HttpResponse response = HttpResponse::empty(204);
    // Unlike the other answers, a preflight may be cached: 31536000 seconds are 365 days.
    response.setHeader("Cache-Control", "public, max-age=31536000");
    response.setHeader("Access-Control-Max-Age", "31536000");
    response.setHeader("Access-Control-Allow-Methods", methods);
    return withCors(std::move(response), request);
}

// The channel's information: WebSocket offered, any origin, no cookie, a random number.
nlohmann::ordered_json infoBody(std::uint32_t entropy) {
    // mount derives the documented JSON shape from this object too, so a change here also changes
    // the document. The ordered type keeps the members in the order written.
    return nlohmann::ordered_json{{"websocket", true},
                                  {"origins", nlohmann::json::array({"*:*"})},
                                  {"cookie_needed", false},
                                  {"entropy", entropy}};
}

HttpResponse info(const HttpRequest& request) {
    // One generator for each thread, seeded on its first use there, so concurrent requests need no
    // lock.
    static thread_local std::mt19937 random{std::random_device{}()};
    const nlohmann::ordered_json body = infoBody(static_cast<std::uint32_t>(random()));
    HttpResponse response = HttpResponse::json(200, body.dump());
    response.setHeader("Content-Type", "application/json; charset=UTF-8");
    response.setHeader("Cache-Control", NO_CACHE);
    return withCors(std::move(response), request);
}

// The HTTP session of the id, made (and announced to the application) when new.
std::pair<std::shared_ptr<HttpSockJs>, bool> openSession(const std::shared_ptr<State>& state,
                                                         const std::string& id) {
    std::shared_ptr<HttpSockJs> session;
    {
        // Lookup and insertion share one lock, so two first requests with the same id get one
        // session, and only one of them is told that it is new and owes the open frame.
        std::lock_guard guard(state->mutex);
        if (state->stopped) return {nullptr, false};
        auto it = state->sessions.find(id);
        if (it != state->sessions.end()) {
            // Gives null if the key belongs to a WebSocket session, so an HTTP request cannot take
            // that one over.
            auto existing = std::dynamic_pointer_cast<HttpSockJs>(it->second);
            return {existing, false};
        }
        session = std::make_shared<HttpSockJs>(state, id);
        state->sessions.emplace(id, session);
    }
    // Runs with the mutex released, so the application may call sessionCount or close the session
    // from here.
    if (state->callbacks.onOpen) state->callbacks.onOpen(session);
    return {session, true};
}

// Unlike openSession this does not make a session: sending to an unknown id gives null, which
// leads to a 404.
std::shared_ptr<HttpSockJs> findSession(State& state, const std::string& id) {
    std::lock_guard guard(state.mutex);
    auto it = state.sessions.find(id);
    return it == state.sessions.end() ? nullptr : std::dynamic_pointer_cast<HttpSockJs>(it->second);
}

HttpResponse heldAnswer(const std::shared_ptr<HttpSockJs>& session, Receiver kind, std::string_view type,
                        std::string firstPiece, const HttpRequest& request) {
    // Taken before firstPiece is moved into the body, and carried to attach as the count of bytes
    // already written.
    const std::size_t written = firstPiece.size();
    // The callbacks hold the session, so it stays alive while the answer is open, even after it
    // has left the registry.
    HttpResponse response =
        HttpResponse::streamed(200, type,
                               {.onOpen =
                                    [session, kind, written](const std::shared_ptr<ResponseStream>& stream) {
                                        session->attach(stream, kind, written);
                                    },
                                .onClose = [session] { session->receiverEnded(); },
                                .maxQueued = 1024});
    response.body = std::move(firstPiece);
    response.setHeader("Cache-Control", NO_CACHE);
    return withCors(std::move(response), request);
}

HttpResponse pollAnswer(const std::shared_ptr<State>& state, const std::string& id,
                        const HttpRequest& request) {
    auto [session, created] = openSession(state, id);
    if (!session) return HttpResponse::text(503, "Server shutting down");
    // The open frame is the whole answer to the first poll. Messages the application sends in
    // onOpen wait in the queue for the next one.
    if (created) return javascript(std::string(OPEN_FRAME) + "\n", request);
    // A frame that is ready makes a complete answer; only an open session with an empty queue and
    // no other receiver leads to a held one.
    if (auto now = session->pollNow()) return javascript(*now + "\n", request);
    return heldAnswer(session, Receiver::POLLING, JAVASCRIPT, {}, request);
}

HttpResponse streamAnswer(const std::shared_ptr<State>& state, const std::string& id, Receiver kind,
                          const HttpRequest& request) {
    auto [session, created] = openSession(state, id);
    if (!session) return HttpResponse::text(503, "Server shutting down");
    std::string prelude = kind == Receiver::EVENTSOURCE ? std::string("\r\n") : std::string(2048, 'h') + "\n";
    const std::string_view type =
        kind == Receiver::EVENTSOURCE ? std::string_view("text/event-stream; charset=UTF-8") : JAVASCRIPT;
    if (!created) {
        if (auto refusal = session->streamRefusal()) {
            // A refusal still has status 200 and the prelude, because the client reads the reason
            // from the close frame. The content type is then set again, since javascript gives its
            // own, which is wrong for an event stream.
            HttpResponse response = javascript(prelude + framed(kind, *refusal), request);
            response.setHeader("Content-Type", type);
            return response;
        }
    } else {
        // A new session streams at once; it counts as receiving from here on.
        session->streamRefusal();
        prelude += framed(kind, OPEN_FRAME);
    }
    return heldAnswer(session, kind, type, std::move(prelude), request);
}

HttpResponse sendAnswer(State& state, const std::string& id, const HttpRequest& request) {
    auto session = findSession(state, id);
    if (!session || !session->isOpen()) return withCors(HttpResponse::text(404, "Not Found"), request);
    if (request.body.empty()) return withCors(HttpResponse::text(500, "Payload expected."), request);
    // Checked before parsing, so an oversized body is not parsed at all. It ends the whole
    // session, while a broken frame below refuses only this request.
    if (request.body.size() > state.options.maxMessageBytes) {
        session->close(1009, "Message too big");
        return withCors(HttpResponse::text(413, "Payload too large."), request);
    }
    auto messages = parseSockJsClientFrame(request.body);
    if (!messages) return withCors(HttpResponse::text(500, "Broken JSON encoding."), request);
    // The message handlers run within this call, so the 204 is sent only after they have returned.
    session->deliver(*messages);
    HttpResponse response = HttpResponse::empty(204);
    response.setHeader("Content-Type", "text/plain; charset=UTF-8");
    return withCors(std::move(response), request);
}

// Every HTTP request under the prefix.
HttpResponse route(const std::shared_ptr<State>& state, const HttpRequest& request) {
    if (!state->originAllowed(request)) return HttpResponse::text(403, "Cross-origin request refused");
    const auto& segments = request.segments;
    const std::size_t skip = state->prefixSegments.size();
    // Cuts off the prefix: with the prefix "/push", the path "/push/000/abc/xhr" leaves "000",
    // "abc" and "xhr". The request must have at least as many segments as the prefix, or the range
    // is invalid; the patterns registered in mount begin with the prefix.
    const std::vector<std::string> rest(segments.begin() + static_cast<std::ptrdiff_t>(skip), segments.end());
    const std::string& method = request.method;
    if (rest.empty()) {
        if (method == "GET") return HttpResponse::text(200, "Welcome to SockJS!\n");
    } else if (rest.size() == 1 && rest[0] == "info") {
        if (method == "GET") return info(request);
        if (method == "OPTIONS") return preflight(request, "OPTIONS, GET");
    } else if (rest.size() == 3 && validId(rest[0]) && validId(rest[1])) {
        // The server id in rest[0] is only checked for its form; the session is found by rest[1]
        // alone.
        const std::string& id = rest[1];
        const std::string& transport = rest[2];
        // mount registers upgrade separately for WebSocket requests, so this plain route can only
        // refuse.
        if (transport == "websocket" && method == "GET") {
            return HttpResponse::text(400, "Can \"Upgrade\" only to \"WebSocket\".");
        }
        if (transport == "eventsource" && method == "GET") {
            return streamAnswer(state, id, Receiver::EVENTSOURCE, request);
        }
        if (transport == "xhr" || transport == "xhr_streaming" || transport == "xhr_send") {
            if (method == "OPTIONS") return preflight(request, "OPTIONS, POST");
            if (method == "POST") {
                if (transport == "xhr") return pollAnswer(state, id, request);
                if (transport == "xhr_streaming")
                    return streamAnswer(state, id, Receiver::STREAMING, request);
                return sendAnswer(*state, id, request);
            }
        }
    }
    // Also reached by a known path with a method it does not serve, such as GET on xhr, which
    // gives 404 and not 405.
    return HttpResponse::text(404, "Not Found");
}

WebSocketDecision upgrade(const std::shared_ptr<State>& state, const HttpRequest& request) {
    if (!state->originAllowed(request)) return HttpResponse::text(403, "Cross-origin request refused");
    const auto& segments = request.segments;
    const std::size_t skip = state->prefixSegments.size();
    // The number of segments must fit exactly: a server id, a session id and "websocket" after the
    // prefix, with nothing behind them.
    if (segments.size() != skip + 3 || segments[skip + 2] != "websocket" || !validId(segments[skip]) ||
        !validId(segments[skip + 1])) {
        return HttpResponse::text(404, "Not Found");
    }
    // The callbacks are built before the session exists, so they share this slot, which onOpen
    // fills.
    auto slot = std::make_shared<std::shared_ptr<WebSocketSockJs>>();
    const std::string id = "websocket " + segments[skip + 1];
    return WebSocketCallbacks{
        .onOpen =
            [state, slot, id](const std::shared_ptr<WebSocketSession>& webSocket) {
                std::string key;
                {
                    std::lock_guard guard(state->mutex);
                    // The counter makes the key, not the session id of the URL, so two connections
                    // to the same URL are two sessions.
                    key = "ws:" + std::to_string(++state->nextWebSocket);
                }
                auto session = std::make_shared<WebSocketSockJs>(state, key, id, webSocket);
                *slot = session;
                // Sent before the session is registered and announced, so neither a heartbeat nor
                // a message of the application can come ahead of it.
                session->sendRaw(OPEN_FRAME);
                {
                    std::lock_guard guard(state->mutex);
                    // The server may have stopped since the upgrade was accepted. The check shares
                    // its lock with the insertion, so no session enters after the destructor has
                    // emptied the registry.
                    if (state->stopped) {
                        session->close(1001, "Server shutting down");
                        return;
                    }
                    state->sessions.emplace(key, session);
                }
                if (state->callbacks.onOpen) state->callbacks.onOpen(session);
            },
        .onMessage =
            [slot](WebSocketSession&, std::string text) {
                // A shared_ptr of its own keeps the session alive through the delivery.
                const auto session = *slot;
                // An empty message is ignored here, whereas sendAnswer answers an empty body with
                // 500.
                if (!session || text.empty()) return;
                auto messages = parseSockJsClientFrame(text);
                if (!messages) {
                    session->brokenFraming();
                    return;
                }
                session->deliver(*messages);
            },
        .onClose =
            [state, slot](WebSocketSession&, const WebSocketClose&) {
                const auto session = *slot;
                if (!session) return;
                // Removed before it is finished, so sessionCount no longer includes the session
                // when the application's onClose runs.
                forget(*state, *session);
                session->finish();
                // Lets go of the session, which itself holds the WebSocketSession.
                slot->reset();
            },
    };
}

void sweep(State& state) {
    std::vector<std::shared_ptr<SessionBase>> sessions;
    {
        // Only the list is copied under the mutex: a session's sweep may run the application's
        // onClose, and forget takes the mutex itself.
        std::lock_guard guard(state.mutex);
        sessions.reserve(state.sessions.size());
        for (const auto& [key, session] : state.sessions) sessions.push_back(session);
    }
    const TimePoint now = state.clock.now();
    for (const auto& session : sessions) {
        if (session->sweep(now)) forget(state, *session);
    }
    if (state.options.onSweep) state.options.onSweep();
}

}  // namespace

SockJsServer::SockJsServer(std::string prefix, SockJsCallbacks callbacks, Clock& clock, SockJsOptions options)
    : state_(std::make_shared<State>(std::move(prefix), std::move(callbacks), clock, std::move(options))) {
    state_->timer = std::make_unique<control::IntervalScheduler>(1, nullptr, state_->clock);
    const auto interval = state_->options.sweepInterval;
    state_->timer->scheduleAtFixedRate("sockJsSweep", interval, interval,
                                       [weak = std::weak_ptr<State>(state_)] {
                                           // State owns the timer, so a shared_ptr in the task
                                           // would form a cycle. The lock also keeps State alive
                                           // for the length of one sweep.
                                           if (auto state = weak.lock()) sweep(*state);
                                       });
    state_->timer->start();
}

SockJsServer::~SockJsServer() {
    state_->timer->stop();
    std::vector<std::shared_ptr<SessionBase>> sessions;
    {
        std::lock_guard guard(state_->mutex);
        // From here on openSession and the WebSocket's onOpen register nothing more, so the list
        // taken below is complete.
        state_->stopped = true;
        for (auto& [key, session] : state_->sessions) sessions.push_back(std::move(session));
        state_->sessions.clear();
    }
    for (const auto& session : sessions) {
        session->close(1001, "Server shutting down");
        // An HTTP session has already been finished by its close, and this call does nothing for
        // it. A WebSocket session's close does not call finish, so the application hears of its
        // end here at the latest.
        session->finish();
    }
}

void SockJsServer::mount(Router& router) {
    const std::string pattern = state_->prefix + "/*";
    // Used by position below: the info route takes entry 0, the 403, and entry 4, the 503, so a
    // new entry belongs at the end.
    const std::vector<ApiAnswer> refusals{
        api::text(403, "The origin is not allowed"),
        api::text(404, "No such transport, or no open session"),
        api::text(500, "A message without payload or with broken JSON"),
        api::text(413, "The message is too large"),
        api::text(503, "The server is shutting down"),
    };
    // The information has a route of its own, so that the document gives its JSON object; it is
    // answered as the transport's route would answer it.
    router.get(
        state_->prefix + "/info",
        [state = state_](const HttpRequest& request) { return route(state, request); },
        RouteOptions{
            .documentation = {
                .tag = "Push channel",
                .summary = "The push channel's information (the SockJS info)",
                .answerMediaTypes = {"application/json"},
                .answerShape =
                    common::control::JsonShape::of(infoBody(1))
                        .describe("WebSocket offered, every origin, no cookie needed, a random number"),
                .answers = {refusals[0], refusals[4]}}});
    const struct {
        const char* method;
        const char* summary;
        int status;
    } transports[] = {
        {"GET", "The push channel's transport: polling and streaming receipt", 200},
        {"POST", "The push channel's transport: polling receipt, and the client's messages", 200},
        {"OPTIONS", "The push channel's transport: the answer to a browser's preflight", 204},
    };
    // The handlers hold State and not the server, so they stay usable when the router outlives the
    // server; polls and streams are then answered with 503.
    for (const auto& transport : transports) {
        router.add(
            transport.method, pattern,
            [state = state_](const HttpRequest& request) { return route(state, request); },
            RouteOptions{.documentation = {
                             .tag = "Push channel",
                             .summary = transport.summary,
                             .pathParameters = {{"path", true,
                                                 common::control::JsonShape::text(
                                                     "\"info\", or the client's server and session numbers "
                                                     "and the transport: \"SERVER/SESSION/TRANSPORT\"")
                                                     .withExample("info")}},
                             .answerMediaTypes = {"application/javascript", "application/json", "text/plain"},
                             .successStatus = transport.status,
                             .answerDescription = "The transport's frames",
                             .answers = refusals}});
    }
    // The limits that HTTP sessions check themselves are handed to the router for WebSocket
    // connections.
    WebSocketOptions options;
    options.maxQueuedMessages = state_->options.maxQueuedMessages;
    options.maxMessageBytes = state_->options.maxMessageBytes;
    router.addWebSocket(
        state_->prefix + "/",
        [state = state_](const HttpRequest& request) { return upgrade(state, request); }, options);
}

// Closed HTTP sessions count as well until a sweep removes them.
std::size_t SockJsServer::sessionCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->sessions.size();
}

}  // namespace mervane::common::boundary
