// The debug adapter's messages on the wire: a reader thread frames and parses what the client
// sends (Content-Length headers, bounded) and hands it to the main thread through a queue, and
// both threads write whole messages, numbered in the order sent.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>

#include "tools/dbg/dap_adapter.h"
#include "virari/host/side_thread.h"
#include "virari/host/wait_break.h"

namespace virari::dbg {

namespace {

constexpr std::size_t MAX_HEADER_BYTES = 4096;
constexpr std::size_t MAX_BODY_BYTES = 16u << 20;

// ---------------------------------------------------------------------------------------------
// Writing: both threads send (the reader answers threads itself, so that a client learns of
// the guest's thread while it runs), one whole message at a time, numbered in the order sent.

struct Outbox {
    DapChannel channel;
    host::Monitor monitor;
    std::int64_t seq = 1;
};
Outbox* outbox = nullptr;

void send_framed(Json message) {
    outbox->monitor.lock();
    Json framed = Json::object().set("seq", outbox->seq++);
    for (auto& member : message.members) framed.members.push_back(std::move(member));
    const std::string body = to_json(framed);
    const std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    outbox->channel.write(outbox->channel.context, head.data(), head.size());
    outbox->channel.write(outbox->channel.context, body.data(), body.size());
    outbox->monitor.unlock();
}

Json threads_body() {
    return Json::object().set("threads",
                              Json::array().push(Json::object().set("id", 1).set("name", "guest")));
}

// Whether the reader answers the threads requests: once a program is launched.
std::atomic<bool> threads_known{false};

// ---------------------------------------------------------------------------------------------
// Reading: a thread frames and parses the messages and hands them over through a queue.

struct Inbox {
    DapChannel channel;
    host::Monitor monitor;
    std::deque<Incoming> queue;
    std::string pending;  // bytes read but not yet framed
    bool ended = false;

    // Whether a message asks to stop a running guest: pause, and the requests that end or
    // restart the run (and the client's going away).
    static bool interrupts(const Incoming& in) {
        if (in.kind == Incoming::End) return true;
        if (in.kind != Incoming::Message) return false;
        const std::string command = in.message.string_or("command", "");
        return command == "pause" || command == "disconnect" || command == "terminate" ||
               command == "restart";
    }

    // The session's interrupt is raised while such a message waits in the queue, so that it
    // reaches a guest that runs for an earlier request; taking the last of them lowers it.
    void put(Incoming in) {
        monitor.lock();
        if (interrupts(in)) {
            session_interrupt = true;
            host::break_waits();  // a guest waiting in a system call stops there too
        }
        queue.push_back(std::move(in));
        monitor.notify_all();
        monitor.unlock();
    }

    Incoming take() {
        monitor.lock();
        while (queue.empty()) monitor.wait();
        Incoming in = std::move(queue.front());
        queue.pop_front();
        session_interrupt = std::any_of(queue.begin(), queue.end(), interrupts);
        // A break that came while the guest was stopped breaks no later wait.
        if (!session_interrupt) host::take_wait_break();
        monitor.unlock();
        return in;
    }

    bool more() {
        if (ended) return false;
        char chunk[65536];
        const std::size_t n = channel.read(channel.context, chunk, sizeof chunk);
        if (n == 0) return ended = true, false;
        pending.append(chunk, n);
        return true;
    }

    // One header block: "Content-Length: N" is required, other fields are allowed and ignored.
    // Returns the length, or -1 with `why` set.
    static long long content_length(const std::string& header, std::string& why) {
        long long length = -1;
        std::size_t at = 0;
        while (at < header.size()) {
            std::size_t end = header.find("\r\n", at);
            if (end == std::string::npos) end = header.size();
            const std::string field = header.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = field.find(':');
            if (colon == std::string::npos) return why = "header field without ':'", -1;
            if (field.substr(0, colon) != "Content-Length") continue;
            std::string value = field.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') value.erase(0, 1);
            if (value.empty() || value.size() > 9 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return why = "Content-Length is not a number", -1;
            length = std::atoll(value.c_str());
        }
        if (length < 0) return why = "no Content-Length", -1;
        if (std::size_t(length) > MAX_BODY_BYTES) return why = "Content-Length too large", -1;
        return length;
    }

    // A well-formed threads request once a program is launched: answered at once, even while
    // the guest runs.  Every other message goes to the main thread.
    static bool answered_here(const Incoming& in) {
        const Json& m = in.message;
        const Json* args = m.get("arguments");
        const std::int64_t seq = m.whole_or("seq", -1);
        if (in.kind != Incoming::Message || !threads_known ||
            m.string_or("type", "") != "request" || m.string_or("command", "") != "threads" ||
            seq < 0 || m.get("seq")->number != double(seq) || (args && !args->is_object()))
            return false;
        send_framed(Json::object()
                        .set("type", "response")
                        .set("request_seq", seq)
                        .set("success", true)
                        .set("command", "threads")
                        .set("body", threads_body()));
        return true;
    }

    void read_all() {
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                if (pending.size() > MAX_HEADER_BYTES) {
                    put({Incoming::Malformed, {}, "header too long or not ended by an empty line"});
                    pending.clear();
                }
                if (!more()) return put({Incoming::End, {}, ""});
            }
            const std::string header = pending.substr(0, end);
            pending.erase(0, end + 4);
            std::string why;
            const long long length = content_length(header, why);
            if (length < 0) {
                put({Incoming::Malformed, {}, why});
                continue;
            }
            while (pending.size() < std::size_t(length))
                if (!more()) return put({Incoming::End, {}, ""});
            Incoming in{Incoming::Message, {}, ""};
            why = parse_json(std::string_view(pending).substr(0, std::size_t(length)), in.message);
            pending.erase(0, std::size_t(length));
            if (!why.empty()) in = {Incoming::Malformed, {}, "bad JSON: " + why};
            if (!answered_here(in)) put(std::move(in));
        }
    }
};

Inbox* inbox_kept = nullptr;

void read_messages(void* inbox) {
    static_cast<Inbox*>(inbox)->read_all();
}

}  // namespace

bool start_transport(DapChannel channel) {
    // Both outlive the caller and the process's static destructors: the reader thread is never
    // joined, and may still be reading (or answering) while the process ends.
    outbox = new Outbox{channel, {}, 1};
    static Inbox* const inbox = new Inbox{channel, {}, {}, {}, false};
    inbox_kept = inbox;
    return host::start_side_thread(read_messages, inbox);
}

Incoming next_message() {
    return inbox_kept->take();
}

void send_message(Json message) {
    send_framed(std::move(message));
}

Json threads_body() {
    return Json::object().set("threads",
                              Json::array().push(Json::object().set("id", 1).set("name", "guest")));
}

void answer_threads_while_running() {
    threads_known = true;
}

}  // namespace virari::dbg
