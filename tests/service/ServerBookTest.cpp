// The connection book's rules at their edges (service/CONTRACT.md, "Limits": the bodies in
// progress, the replies not yet read, the connections and a whole request's wait), as tables
// of rows against the book alone, with a clock of the test's own. Each row is the calls the
// server makes, at the times the row gives, and what each comes to by the contract; the
// figures below are the contract's, written out, not read from the book. Rows run with the
// limits the service's server gives its book with the default settings, unless they say why
// not: a figure changed where the service takes it turns a row red.

#include "service/AdviceService.h"
#include "service/ServerBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace server_book_rows
{
using nemro::service::ServerBook;
using Id = ServerBook::Id;
using Ids = std::vector<Id>;
using Room = ServerBook::Room;
using Time = ServerBook::Clock::duration;   // since the rows' start
using namespace std::chrono_literals;

constexpr std::size_t MiB = std::size_t { 1 } << 20;

// service/CONTRACT.md, "Limits".
constexpr std::size_t kSmallMost = 4 * MiB;    // a body of at most this is small, the plug-in's size
constexpr std::size_t kLargeRoom = 16 * MiB;   // bodies over kSmallMost, together
constexpr std::size_t kReplyRoom = 32 * MiB;   // replies not yet read, together
constexpr std::size_t kConnections = 512;
// All bodies together: kLargeRoom and kSmallMost more, 20 MiB; the kept room for small bodies
// is as large as a small body.

// The server's lanes: requests that may wait long on the upstream, and the rest.
constexpr int kQuick = 0;
constexpr int kLong = 1;

// The rows' clock: a fixed point, and the times each row gives after it.
const ServerBook::Clock::time_point kStart = ServerBook::Clock::time_point {} + 1000h;

// The book's limits as a service started with `settings` runs with them.
ServerBook::Limits serviceLimits(const nemro::service::Config& settings = {})
{
    return nemro::service::AdviceService::serverLimits(settings).bookLimits();
}

using Step = std::function<void(ServerBook&)>;

struct Row
{
    const char* rule;
    std::vector<Step> steps;
    ServerBook::Limits limits = serviceLimits();   // unless the row says why not
};

const char* name(Room room)
{
    switch (room)
    {
        case Room::Granted: return "granted";
        case Room::Waiting: return "waiting";
        case Room::Refused: return "refused";
    }
    return "?";
}

Step all(std::vector<Step> steps)
{
    return [steps](ServerBook& book) {
        for (const Step& step : steps)
            step(book);
    };
}

Step opens(Id id, bool taken = true, Ids evicted = {})
{
    return [=](ServerBook& book) {
        Ids out;
        EXPECT_EQ(book.open(id, out), taken) << "open " << id;
        EXPECT_EQ(out, evicted) << "open " << id;
    };
}

// Connections first to last, each opened with nothing closed for it.
Step openAll(Id first, Id last)
{
    return [=](ServerBook& book) {
        for (Id id = first; id <= last; ++id)
        {
            Ids out;
            ASSERT_TRUE(book.open(id, out)) << "open " << id;
            ASSERT_TRUE(out.empty()) << "open " << id;
        }
    };
}

Step waiting(Id id)
{
    return [=](ServerBook& book) { book.waiting(id); };
}

Step claim(Id id, std::size_t bytes, Time at, bool mayWait, Room expected, Ids evicted)
{
    return [=](ServerBook& book) {
        Ids out;
        EXPECT_STREQ(name(book.reserve(id, bytes, kStart + at, mayWait, out)), name(expected))
            << "body of " << bytes << " bytes on " << id;
        EXPECT_EQ(out, evicted) << "body of " << bytes << " bytes on " << id;
    };
}

// A body whose length its head gave (the plug-in's requests): claimed whole, may wait its turn.
Step body(Id id, std::size_t bytes, Time at, Room expected, Ids evicted = {})
{
    return claim(id, bytes, at, true, expected, evicted);
}

// A chunk of a chunked body: claimed as it comes, never waits.
Step chunk(Id id, std::size_t bytes, Time at, Room expected, Ids evicted = {})
{
    return claim(id, bytes, at, false, expected, evicted);
}

// From `at` the server waits for the body's caller (nothing to read), or reads at its own pace.
Step awaited(Id id, Time at)
{
    return [=](ServerBook& book) { book.reading(id, true, kStart + at); };
}

Step reading(Id id, Time at)
{
    return [=](ServerBook& book) { book.reading(id, false, kStart + at); };
}

Step grant(Time at, Ids granted, Ids evicted = {})
{
    return [=](ServerBook& book) {
        Ids out;
        EXPECT_EQ(book.grantWaiting(kStart + at, out), granted) << "grant at " << at.count() << " ns";
        EXPECT_EQ(out, evicted) << "grant at " << at.count() << " ns";
    };
}

Step stopWaiting(Id id, bool expected)
{
    return [=](ServerBook& book) { EXPECT_EQ(book.stopWaiting(id), expected) << "stop waiting " << id; };
}

Step queue(Id id, int lane, Time at, bool expected = true)
{
    return [=](ServerBook& book) { EXPECT_EQ(book.queue(id, lane, kStart + at), expected) << "queue " << id; };
}

Step take(int lane, Time at, std::optional<Id> expected)
{
    return [=](ServerBook& book) {
        EXPECT_EQ(book.take(lane, kStart + at).value_or(0), expected.value_or(0))
            << "take from lane " << lane << " at " << at.count() << " ns (0: none)";
    };
}

Step cancel(Id id, bool expected)
{
    return [=](ServerBook& book) { EXPECT_EQ(book.cancel(id), expected) << "cancel " << id; };
}

Step cancelAll(Ids expected)
{
    return [=](ServerBook& book) {
        Ids cancelled = book.cancelAll();
        std::sort(cancelled.begin(), cancelled.end());
        EXPECT_EQ(cancelled, expected);
    };
}

Step replying(Id id, std::size_t bytes, bool room, Ids evicted = {})
{
    return [=](ServerBook& book) {
        Ids out;
        EXPECT_EQ(book.replying(id, bytes, out), room) << "reply of " << bytes << " bytes on " << id;
        EXPECT_EQ(out, evicted) << "reply of " << bytes << " bytes on " << id;
    };
}

Step replied(Id id)
{
    return [=](ServerBook& book) { book.replied(id); };
}

Step closes(Id id)
{
    return [=](ServerBook& book) { book.close(id); };
}

Step kept(Id id, bool expected)
{
    return [=](ServerBook& book) { EXPECT_EQ(book.contains(id), expected) << "connection " << id; };
}

// A whole request holding a body of `bytes`, queued for a long-lane worker: room no body can
// make use of.
Step whole(Id id, std::size_t bytes)
{
    return all({ opens(id), body(id, bytes, 0s, Room::Granted), queue(id, kLong, 0s) });
}

// Its worker takes the whole request `id` (the long lane's first) and its reply is read.
Step answered(Id id, Time at)
{
    return all({ take(kLong, at, id), replied(id) });
}

void run(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.rule);
        ServerBook book(row.limits);
        for (std::size_t at = 0; at < row.steps.size(); ++at)
        {
            SCOPED_TRACE("step " + std::to_string(at + 1));
            try
            {
                row.steps[at](book);
            }
            catch (const std::exception& thrown)
            {
                ADD_FAILURE() << "threw: " << thrown.what();
                break;
            }
        }
    }
}

// All 20 MiB held: 16 MiB by whole requests 1 and 2, 4 MiB by the small body of 3, still
// arriving; 4 is open, with nothing held.
Step fullWithASmallBodyArrivingOn3()
{
    return all({ whole(1, 8 * MiB), whole(2, 8 * MiB), opens(3), opens(4), body(3, kSmallMost, 0s, Room::Granted) });
}

TEST(ServerBook, CutsOffASmallBodyForAnotherOnlyOnceItsCallerKeptTheServiceWaitingASecondInAll)
{
    run({
        { "one stall: 0.99 s keeps the body, 1 s lets a small body waiting its turn cut it off",
          { fullWithASmallBodyArrivingOn3(), awaited(3, 0s), body(4, MiB, 990ms, Room::Waiting),
            grant(990ms, {}), grant(1s, { 4 }, { 3 }), kept(3, false) } },
        { "a stall still going on when the claim comes counts to the claim's time",
          { fullWithASmallBodyArrivingOn3(), awaited(3, 0s), chunk(4, MiB, 990ms, Room::Refused),
            chunk(4, MiB, 1s, Room::Granted, { 3 }) } },
        { "stalls add up: 0.4 + 0.3 + 0.29 s keeps the body, 0.4 + 0.3 + 0.3 s does not",
          { fullWithASmallBodyArrivingOn3(), awaited(3, 0s), reading(3, 400ms), awaited(3, 2s), reading(3, 2300ms),
            awaited(3, 5s), chunk(4, MiB, 5290ms, Room::Refused), chunk(4, MiB, 5300ms, Room::Granted, { 3 }) } },
        { "time the service spends reading does not count, however long",
          { fullWithASmallBodyArrivingOn3(), awaited(3, 0s), reading(3, 500ms), chunk(4, MiB, 60s, Room::Refused),
            awaited(3, 60s), chunk(4, MiB, 60490ms, Room::Refused), chunk(4, MiB, 60500ms, Room::Granted, { 3 }) } },
        { "a new body on the same connection (after holding none) counts afresh",
          { whole(1, 8 * MiB), whole(2, 8 * MiB), opens(3), opens(4), body(3, kSmallMost, 0s, Room::Granted),
            awaited(3, 0s), queue(3, kQuick, 900ms), take(kQuick, 900ms, 3), replied(3), waiting(3),
            body(3, kSmallMost, 2s, Room::Granted), awaited(3, 2s), chunk(4, MiB, 2990ms, Room::Refused),
            chunk(4, MiB, 3s, Room::Granted, { 3 }) } },
    });
}

TEST(ServerBook, KeepsLargeBodiesWithin16MiBAndAllWithin20MiBWhere4MiBIsSmall)
{
    nemro::service::Config largerBodies;
    largerBodies.maxBodyBytes = 24 * MiB;
    run({
        { "4 MiB is small: it takes the room kept beyond 16 MiB of large bodies; 4 MiB + 1 is large and "
          "is refused there, though its head gave its length",
          { whole(1, 8 * MiB), whole(2, 8 * MiB), opens(3), opens(4), body(4, kSmallMost + 1, 0s, Room::Refused),
            body(3, kSmallMost, 0s, Room::Granted) } },
        { "with all 20 MiB held, 4 MiB waits its turn and 4 MiB + 1 is refused rather than waiting",
          { whole(1, 8 * MiB), whole(2, 8 * MiB), whole(3, kSmallMost), opens(4), opens(5),
            body(4, kSmallMost, 0s, Room::Waiting), body(5, kSmallMost + 1, 0s, Room::Refused) } },
        { "large bodies together: 16 MiB fit, a byte more does not, with all bodies within 20 MiB",
          { whole(1, 8 * MiB), opens(2), opens(3), body(2, 8 * MiB + 1, 0s, Room::Refused),
            body(3, 8 * MiB, 0s, Room::Granted) } },
        { "one large body: 16 MiB fits, a byte more does not",
          { opens(1), opens(2), body(1, kLargeRoom + 1, 0s, Room::Refused), body(2, kLargeRoom, 0s, Room::Granted) } },
        { "a chunked body growing past 4 MiB counts with the large bodies from then on",
          { whole(1, 12 * MiB), opens(2), chunk(2, kSmallMost, 0s, Room::Granted), chunk(2, 1, 0s, Room::Refused) } },
        { "all bodies: 20 MiB fit; a byte more is refused when chunked, waits when its head gave its length",
          { whole(1, 8 * MiB), whole(2, 8 * MiB), opens(3), opens(4), opens(5), chunk(3, kSmallMost, 0s, Room::Granted),
            chunk(4, 1, 0s, Room::Refused), body(5, 1, 0s, Room::Waiting) } },
        // The server gives the book max_body_bytes for the large bodies' room when it is larger
        // than 16 MiB (HttpLimits::bookLimits): 24 MiB here.
        { "max_body_bytes larger than 16 MiB: one such body fits, and 4 MiB are still kept beyond it",
          { opens(1), body(1, 24 * MiB + 1, 0s, Room::Refused), whole(2, 24 * MiB), opens(3), opens(4),
            body(3, kSmallMost, 0s, Room::Granted), body(4, 1, 0s, Room::Waiting) },
          serviceLimits(largerBodies) },
    });
}

TEST(ServerBook, MakesRoomWithBodiesStillArrivingLongestWaitingFirstAndOnlyAsManyAsItNeeds)
{
    run({
        { "a large body arriving is cut off for any body at once: the one waiting longest first, only as "
          "many as needed",
          { whole(1, 6 * MiB), opens(2), opens(3), opens(4), opens(5), opens(6), waiting(2),
            body(2, 5 * MiB, 0s, Room::Granted), body(3, 5 * MiB, 0s, Room::Granted),
            body(4, 5 * MiB, 0s, Room::Granted, { 3 }), body(5, kSmallMost, 0s, Room::Granted),
            chunk(6, 1, 0s, Room::Granted, { 4 }), kept(2, true) } },
        { "small bodies, however slow their callers, are never cut off for a large body, only for a small one",
          { openAll(1, 7), body(1, kSmallMost, 0s, Room::Granted), body(2, kSmallMost, 0s, Room::Granted),
            body(3, kSmallMost, 0s, Room::Granted), body(4, kSmallMost, 0s, Room::Granted),
            body(5, kSmallMost, 0s, Room::Granted), awaited(1, 0s), awaited(2, 0s), awaited(3, 0s), awaited(4, 0s),
            awaited(5, 0s),
            body(6, kSmallMost + 1, 10s, Room::Refused), chunk(7, MiB, 10s, Room::Granted, { 1 }), kept(2, true) } },
        { "the body of a whole request, queued or at work, never makes room",
          { openAll(1, 3), body(1, 8 * MiB, 0s, Room::Granted), body(2, 8 * MiB, 0s, Room::Granted),
            body(3, kSmallMost, 0s, Room::Granted), awaited(3, 0s), queue(1, kLong, 0s), queue(2, kLong, 0s),
            queue(3, kQuick, 0s), take(kLong, 0s, 1), opens(4), opens(5), body(4, 5 * MiB, 10s, Room::Refused),
            body(5, MiB, 10s, Room::Waiting), grant(10s, {}) } },
        { "the claimant is never cut off for its own room; another, newer one is",
          { whole(1, 6 * MiB), opens(2), opens(3), chunk(2, 5 * MiB, 0s, Room::Granted),
            chunk(3, 5 * MiB, 0s, Room::Granted), chunk(2, 1, 0s, Room::Granted, { 3 }),
            chunk(2, 5 * MiB, 0s, Room::Refused), kept(2, true) } },
        { "nothing is cut off when all that may go makes too little room, by a byte",
          { whole(1, 8 * MiB), opens(2), opens(3), chunk(2, 5 * MiB, 0s, Room::Granted),
            body(3, 8 * MiB + 1, 0s, Room::Refused), kept(2, true), body(3, 8 * MiB, 0s, Room::Granted, { 2 }) } },
        { "a connection that holds no body makes no room, whatever its caller did with its last one",
          { whole(1, 8 * MiB), whole(2, 8 * MiB), opens(3), body(3, MiB, 0s, Room::Granted), awaited(3, 0s),
            queue(3, kQuick, 500ms), take(kQuick, 500ms, 3), replied(3), waiting(3), opens(4), opens(5),
            body(4, kSmallMost, 1s, Room::Granted), awaited(4, 1s), chunk(5, MiB, 3s, Room::Granted, { 4 }),
            kept(3, true) } },
    });
}

TEST(ServerBook, GrantsSmallBodiesWaitingForRoomTheirTurnsInTheOrderTheyCame)
{
    // All 20 MiB held by whole requests, answered one after another: 1 lets go of 3 MiB, 2 of
    // 1 MiB, 3 of 8 MiB.
    const Step full = all({ whole(1, 3 * MiB), whole(2, MiB), whole(3, 8 * MiB), whole(4, 8 * MiB) });
    run({
        { "granted in the order they came, as many as there is room for",
          { full, opens(5), opens(6), opens(7), body(5, 2 * MiB, 0s, Room::Waiting), body(6, MiB, 0s, Room::Waiting),
            body(7, MiB, 0s, Room::Waiting), grant(0s, {}), answered(1, 1s), grant(1s, { 5, 6 }), answered(2, 2s),
            grant(2s, { 7 }) } },
        { "the first without room stops the rest, though a later one would fit",
          { full, opens(5), opens(6), body(5, kSmallMost, 0s, Room::Waiting), body(6, MiB, 0s, Room::Waiting),
            answered(1, 1s), grant(1s, {}), answered(2, 2s), grant(2s, { 5 }), answered(3, 3s), grant(3s, { 6 }) } },
        { "a newcomer waits behind the bodies waiting, though there is room for it",
          { full, opens(5), opens(6), body(5, kSmallMost, 0s, Room::Waiting), answered(1, 1s),
            body(6, MiB, 1s, Room::Waiting), grant(1s, {}), answered(2, 2s), grant(2s, { 5 }), answered(3, 3s),
            grant(3s, { 6 }) } },
        { "a body taken back from its wait, or closed, gives up its turn; one granted or gone cannot be taken back",
          { full, opens(5), opens(6), opens(7), opens(8), body(5, kSmallMost, 0s, Room::Waiting),
            body(6, kSmallMost, 0s, Room::Waiting), body(7, MiB, 0s, Room::Waiting), body(8, MiB, 0s, Room::Waiting),
            stopWaiting(5, true), stopWaiting(5, false), closes(6), answered(1, 1s), grant(1s, { 7, 8 }),
            stopWaiting(7, false), stopWaiting(6, false), stopWaiting(99, false) } },
    });
}

TEST(ServerBook, GivesAWorkerTheLongestWaitingRequestOfItsLaneWithinFiveSeconds)
{
    run({
        { "a request that has waited 4.99 s is taken", { opens(1), queue(1, kQuick, 0s), take(kQuick, 4990ms, 1) } },
        // The server's 503 for it is due at 5 s (its timer for the queue's time), and takes it back.
        { "one that has waited 5 s is not, and stays until it is taken back",
          { opens(1), queue(1, kQuick, 0s), take(kQuick, 5s, std::nullopt), cancel(1, true) } },
        { "the longest waiting within its deadline first",
          { opens(1), opens(2), opens(3), queue(1, kQuick, 0s), queue(2, kQuick, 1s), queue(3, kQuick, 2s),
            take(kQuick, 5s, 2), take(kQuick, 6990ms, 3), take(kQuick, 7s, std::nullopt) } },
        { "each lane has its own requests",
          { opens(1), opens(2), queue(1, kLong, 0s), queue(2, kQuick, 1s), take(kQuick, 1s, 2),
            take(kQuick, 1s, std::nullopt), take(kLong, 1s, 1), take(kLong, 1s, std::nullopt) } },
        { "a request is taken back only while it is queued; only a connection waiting for one queues it",
          { opens(1), opens(2), queue(1, kQuick, 0s), queue(1, kQuick, 0s, false), take(kQuick, 0s, 1),
            cancel(1, false), queue(2, kQuick, 0s), cancel(2, true), cancel(2, false), take(kQuick, 0s, std::nullopt),
            cancel(99, false), queue(99, kQuick, 0s, false) } },
        { "all queued requests of both lanes are taken back at once, none at work",
          { opens(1), opens(2), opens(3), opens(4), queue(1, kQuick, 0s), queue(2, kLong, 0s), queue(3, kQuick, 0s),
            queue(4, kLong, 0s), take(kLong, 0s, 2), cancelAll({ 1, 3, 4 }), take(kQuick, 0s, std::nullopt),
            take(kLong, 0s, std::nullopt), cancel(1, false) } },
    });
}

TEST(ServerBook, KeepsRepliesNotYetReadWithin32MiBCuttingOffTheLongestUnreadFirst)
{
    run({
        { "32 MiB fit; a byte more cuts off the reply unread longest, and only it",
          { opens(1), opens(2), opens(3), opens(4), replying(2, 10 * MiB, true), replying(1, 10 * MiB, true),
            replying(3, 12 * MiB, true), replying(4, 1, true, { 2 }), kept(1, true), kept(2, false) } },
        { "a reply larger than all of it is refused, nothing cut off; one of 32 MiB cuts off the rest",
          { opens(1), opens(2), opens(3), replying(1, MiB, true), replying(2, kReplyRoom + 1, false),
            kept(1, true), replying(3, kReplyRoom, true, { 1 }) } },
        { "a connection's replies count together",
          { opens(1), replying(1, 16 * MiB, true), replying(1, 16 * MiB + 1, false), replying(1, 16 * MiB, true) } },
        { "a reply read gives back its room",
          { opens(1), opens(2), replying(1, kReplyRoom, true), replied(1), replying(2, kReplyRoom, true) } },
    });
}

TEST(ServerBook, AtItsCapClosesTheConnectionWaitingLongestForARequestButNoneWithOne)
{
    run({
        { "at 512 the connection that has waited longest for a request is closed for a newcomer",
          { openAll(1, kConnections), waiting(1), opens(kConnections + 1, true, { 2 }), kept(2, false), kept(1, true),
            opens(kConnections + 2, true, { 3 }) } },
        { "a connection with a whole request in progress, queued or at work, is never closed; with only such "
          "connections a newcomer is not taken",
          { openAll(1, kConnections), queue(1, kQuick, 0s), take(kQuick, 0s, 1), queue(2, kQuick, 0s),
            all([] {
                std::vector<Step> queued;
                for (Id id = 3; id < kConnections; ++id)
                    queued.push_back(queue(id, kLong, 0s));
                return queued;
            }()),
            opens(kConnections + 1, true, { kConnections }), queue(kConnections + 1, kQuick, 0s),
            opens(kConnections + 2, false), kept(kConnections + 2, false), kept(1, true), kept(2, true) } },
    });
}
} // namespace server_book_rows
