#pragma once

// The HTTP server's bookkeeping of its connections, kept apart from the sockets so that its
// rules stand alone: how many connections it keeps and which one makes room for a newcomer
// (the one that has waited longest for a whole request), the request bodies all connections
// hold together (arriving, waiting for a worker or being answered) and the bodies of the
// plug-in's size that wait their turn for room, the replies not yet read that they hold
// together, and the whole requests that wait for a worker, in lanes, each with a deadline. It
// never blocks and is not thread-safe: the server calls it under its lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

namespace nemro::service
{

class ServerBook
{
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;
    static constexpr int kLanes = 2;

    enum class State
    {
        Waiting,   // for a request (its head or its body) or lingering after a last reply
        Queued,    // a whole request waits for a worker
        Working    // a worker has its request, or its reply is on the way
    };

    /** What a body's claim for room comes to. */
    enum class Room
    {
        Granted,   // it holds the room now
        Waiting,   // it waits its turn (grantWaiting), or until it is taken back (stopWaiting)
        Refused
    };

    /** The service's own figures: the only place they are written (the server takes them as
        HttpLimits::book). */
    struct Limits
    {
        std::size_t maxConnections = 512;
        /** The bodies larger than smallBodyBytes, together. */
        std::size_t maxBodyBytesHeld = 16u << 20;
        /** A body of at most this size is small: the size of what the plug-in sends (its Full
            Mix request, with the canonical snapshot, is about 1.2 MB). */
        std::size_t smallBodyBytes = 4u << 20;
        /** Room beyond maxBodyBytesHeld that only small bodies take: however many large bodies
            are in progress, a small one finds room unless small ones hold this much. */
        std::size_t smallBodyRoom = 4u << 20;
        /** A small body whose caller has kept the service waiting this long in all (it stopped
            sending, or drips its body) may be cut off to make room for another small one. A
            caller that sends its body at once never keeps the service waiting, however long the
            service itself takes to read it. */
        Clock::duration slowBodyTime = std::chrono::seconds(1);
        /** The replies not yet read (written to their callers), together. */
        std::size_t maxReplyBytesHeld = 32u << 20;
        /** A whole request's wait for a worker. */
        Clock::duration queueTime = std::chrono::seconds(5);
    };

    explicit ServerBook(Limits limits);

    /** Takes a new connection, waiting for its first request. At the cap the connection that
        has waited longest makes room (its id lands in `evicted`, and it is no longer kept);
        false, with nothing evicted, when every connection has a whole request in progress. */
    bool open(Id id, std::vector<Id>& evicted);
    /** The connection waits for its next request (or lingers): the newest that may make room. */
    void waiting(Id id);
    /** `bytes` more of a body arrive on `id` (at `now`). All bodies together stay within
        maxBodyBytesHeld + smallBodyRoom, and the large ones (over smallBodyBytes) within
        maxBodyBytesHeld. When they would not, connections whose bodies are still arriving make
        room, those waiting longest first, each only where it helps (into `evicted`): any large
        body; a small one only for another small body, and only when its caller has kept the
        service waiting for slowBodyTime. Without room, a small body that `mayWait` (one whose
        length its head gave) waits its turn, and so does one that comes while others wait;
        else it is refused, with nothing evicted. */
    Room reserve(Id id, std::size_t bytes, Clock::time_point now, bool mayWait, std::vector<Id>& evicted);
    /** The bodies waiting for room that now have it, in the order they came (each as reserve
        would grant it, evictions into `evicted`); the first that has none stops the rest. */
    std::vector<Id> grantWaiting(Clock::time_point now, std::vector<Id>& evicted);
    /** Takes a body back from its wait for room (it waited long enough): false once it has
        room, or is gone. */
    bool stopWaiting(Id id);
    /** The body of `id` is read on at `now`: with nothing there to read, `awaited` (the service
        waits for its caller), which counts until the next read. */
    void reading(Id id, bool awaited, Clock::time_point now);
    /** A reply of `bytes` is on its way to the caller of `id`. Replies not yet read stay
        within maxReplyBytesHeld: when it would not, the connections whose replies have waited
        longest to be read make room (into `evicted`); false, with nothing evicted, when even
        that is not enough, or `id` is gone. */
    bool replying(Id id, std::size_t bytes, std::vector<Id>& evicted);
    /** A whole request waits for a worker of `lane`; false when `id` is not waiting (gone). */
    bool queue(Id id, int lane, Clock::time_point now);
    /** The request of `lane` that has waited longest and is still within its deadline, now
        at work. Requests past their deadline stay until they are cancelled. */
    std::optional<Id> take(int lane, Clock::time_point now);
    /** Takes a request back from its queue (its caller left, its deadline passed, a stop):
        false once a worker has it. */
    bool cancel(Id id);
    /** Every request still queued, taken back. */
    std::vector<Id> cancelAll();
    /** Its reply is read: neither its body nor its reply is held any more. */
    void replied(Id id);
    void close(Id id);

    bool contains(Id id) const { return entries.count(id) != 0; }
    std::optional<State> state(Id id) const;
    std::size_t connections() const { return entries.size(); }
    std::size_t heldBytes() const { return held; }
    std::size_t heldLargeBytes() const { return heldLarge; }
    std::size_t replyBytes() const { return replyHeld; }
    std::size_t queued(int lane) const { return queues[laneIndex(lane)].size(); }
    std::size_t waitingForRoom() const { return roomQueue.size(); }
    const Limits& limits() const { return rules; }

private:
    struct Entry
    {
        State state = State::Waiting;
        std::size_t held = 0;
        std::size_t reply = 0;
        int lane = 0;
        Clock::time_point queuedAt {};
        Clock::duration callerWait {};     // how long its caller has kept its body's reading waiting
        bool awaited = false;              // and the reading now waits for it, since:
        Clock::time_point awaitedSince {};
        std::size_t wanted = 0;            // the room it waits for, while in `roomQueue`
        std::list<Id>::iterator at;        // in `waitingOrder` or in its lane's queue
        std::list<Id>::iterator replyAt;   // in `replyOrder`, while `reply` is not 0
        std::list<Id>::iterator roomAt;    // in `roomQueue`, while `wanted` is not 0
    };

    static std::size_t laneIndex(int lane) { return lane > 0 && lane < kLanes ? static_cast<std::size_t>(lane) : 0u; }
    bool large(std::size_t bytes) const { return bytes > rules.smallBodyBytes; }
    bool slow(const Entry& entry, Clock::time_point now) const;
    /** Room for `bytes` more on `id`, made as reserve says, and taken; false with nothing evicted. */
    bool fit(Id id, std::size_t bytes, Clock::time_point now, std::vector<Id>& evicted);
    void unqueueRoom(Entry& entry);
    void unlist(Entry& entry);
    void release(Entry& entry);
    void forget(Id id);
    /** Forgets `victims`, which the server then closes (into `evicted`). */
    void letGo(const std::vector<Id>& victims, std::vector<Id>& evicted);

    Limits rules;
    std::unordered_map<Id, Entry> entries;
    std::list<Id> waitingOrder;   // longest waiting first
    std::list<Id> replyOrder;     // longest unread first
    std::list<Id> queues[kLanes];
    std::list<Id> roomQueue;      // small bodies waiting for room, first come first
    std::size_t held = 0;
    std::size_t heldLarge = 0;
    std::size_t replyHeld = 0;
};

} // namespace nemro::service
