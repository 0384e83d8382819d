// Clients of the harness's buses: each keeps to its options whatever
// ORVA_BUS_URL names, and what is made through it outlives it.
using System;
using System.Collections.Generic;
using System.Threading;
using ORVA.ZeroConfig;
using static Checks;

internal static class ClientTests
{
    internal static void Run()
    {
        string bus = Bus("ORVA_BUS_URL");
        OnBus(Bus("ZEROCONFIG_TEST_NO_BUS"), () =>
        {
            ClientsKeepToTheirOptions(bus);
            WatchesAndAnnouncementsOutliveTheirClient();
        });
        ArgumentsAreChecked();
    }

    // `bus`, the harness's bus; the refusing one under the inbox prefix its user may
    // take, a short time-out, and no bus for a client made while ORVA_BUS_URL
    // names none.
    private static void ClientsKeepToTheirOptions(string bus)
    {
        var cases = new[]
        {
            new { Options = new ClientOptions { Urls = bus, Name = "dotnet client" }, Type = "nodes:LR",
                  Outcome = QueryOutcome.Answered, Count = 2 },
            new { Options = new ClientOptions { Urls = bus, Timeout = TimeSpan.FromMilliseconds(300) },
                  Type = "silent", Outcome = QueryOutcome.TimedOut, Count = 0 },
            // Its inbox permitted, the refusing bus only lacks a service.
            new { Options = GuestOptions(), Type = "nodes:L", Outcome = QueryOutcome.NoService, Count = 0 },
            new { Options = new ClientOptions { Urls = bus, InboxPrefix = Subject("ZC_INBOX_ROOT") + "_dotnet" }, Type = "nodes:L",
                  Outcome = QueryOutcome.InvalidEndpoint, Count = 0 },
            new { Options = new ClientOptions(), Type = "nodes:L", Outcome = QueryOutcome.NoBus, Count = 0 },
        };
        foreach (var c in cases)
        {
            using (Client client = new Client(c.Options))
            {
                List<ServiceNode> nodes = new List<ServiceNode>();
                QueryOutcome outcome;
                CheckEqual(client.Query(c.Type, nodes, out outcome), c.Count, c.Type + ": the count");
                CheckEqual(outcome, c.Outcome, c.Type + ": the outcome");
            }
        }

        using (Client onBus = new Client(cases[0].Options))
        {
            List<ServiceNode> nodes = new List<ServiceNode>();
            CheckEqual(onBus.QueryLocal("nodes:LR", nodes), 1, "the client's local query");
            CheckEqual(onBus.QueryRemote("nodes:R", nodes), 1, "the client's remote query");
            Check(onBus.Confirm(), "the client's confirm");
        }
    }

    // A watch and an announcement go on the client's bus, and outlive it: the
    // refusing bus refuses the watch its beats, and no service there takes
    // the node.
    private static void WatchesAndAnnouncementsOutliveTheirClient()
    {
        Client guest = new Client(GuestOptions());
        ManualResetEvent refused = new ManualResetEvent(false);
        Watch watch = new Watch(guest, "nodes:L", (watchEvent, node) =>
        {
            if (watchEvent == WatchEvent.Refused) refused.Set();
        });
        Announcement announcement = new Announcement(guest, AnnouncementTests.Node("dotnet-node"));
        guest.Dispose();
        Check(refused.WaitOne(10000), "the client's watch is refused its beats");
        CheckEqual(watch.Reason, BeatsRefused(),
                   "the client's watch's reason");
        CheckEqual(announcement.WaitForAnswer(5000), AnnouncementState.Retrying, "the client's announcement");
        CheckEqual(announcement.Reason, "no ZeroConfig service on the bus takes announcements",
                   "the client's announcement's reason");
        announcement.Dispose();
        watch.Dispose();

        Expect<ObjectDisposedException>(() => guest.Query("nodes:L", new List<ServiceNode>()),
                                        "a disposed client's query");
        Expect<ObjectDisposedException>(() => guest.Confirm(), "a disposed client's confirm");
        Expect<ObjectDisposedException>(() => new Watch(guest, "nodes:L", (e, n) => { }),
                                        "a watch on a disposed client");
        Expect<ObjectDisposedException>(() => new Announcement(guest, AnnouncementTests.Node("late")),
                                        "an announcement on a disposed client");
        guest.Dispose();
    }

    private static void ArgumentsAreChecked()
    {
        ExpectNullArgument(() => new Client(null), "options");
        using (Client client = new Client())
        {
            ExpectNullArgument(() => client.Query(null, new List<ServiceNode>()), "serviceType");
            ExpectNullArgument(() => client.QueryLocal("nodes:L", null), "nodes");
        }
    }

    // A client of the refusing bus under the inbox prefix its user may take.
    internal static ClientOptions GuestOptions()
    {
        return new ClientOptions { Urls = Bus("ZEROCONFIG_TEST_REFUSING_BUS"), InboxPrefix = Subject("ZC_INBOX_START") + "guest" };
    }
}
