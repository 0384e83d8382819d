// Announcements, withdrawals and the list of types, on the process's bus and
// a client's: against the reference service that zeroconfig_bus_harness
// --service runs at ZEROCONFIG_TEST_SERVICE_BUS, and without an answer.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using ORVA.ZeroConfig;
using static Checks;

internal static class AdministrationTests
{
    private const string Type = "dotnet,Administration";

    // Without the reference service: the harness's peer answers the list of
    // types with a node list, which is no list of types, and no bus answers
    // nothing.
    internal static void RunWithoutService()
    {
        ZeroConfigException error = Expect<ZeroConfigException>(() => ServiceAdministration.ServiceTypes(),
                                                                "a list of types that is none");
        if (error != null) Check(error.Message.Contains("list of types cannot be read"), "the fault: " + error.Message);
        OnBus(Bus("ZEROCONFIG_TEST_NO_BUS"), () =>
        {
            ServiceTypeList types = ServiceAdministration.ServiceTypes();
            CheckEqual(types.Outcome, QueryOutcome.NoBus, "no bus: the types' outcome");
            CheckEqual(types.Types.Count, 0, "no bus: no types");
            WithdrawalVerdict verdict = ServiceAdministration.Withdraw(Type, "dotnet-node");
            CheckEqual(verdict.Outcome, QueryOutcome.NoBus, "no bus: the withdrawal's outcome");
            Check(!verdict.Accepted && !verdict.Retry && !verdict.NotFound && verdict.Reason == "",
                  "no bus: no verdict");
        });
        ExpectNullArgument(() => ServiceAdministration.Withdraw(null, "name"), "serviceType");
        ExpectNullArgument(() => ServiceAdministration.Withdraw("type", null), "serviceName");
        // Cut at its NUL, the name would withdraw another node.
        ArgumentException cut = Expect<ArgumentException>(() => ServiceAdministration.Withdraw("type", "a\0b"),
                                                          "a name holding NUL");
        if (cut != null) CheckEqual(cut.ParamName, "serviceName", "the refused argument");
        ExpectNullArgument(() => new Announcement(null), "node");
        CheckEqual(ZeroConfig.Version, Bus("ZEROCONFIG_TEST_VERSION"), "the library's version");
    }

    internal static void RunWithService()
    {
        OnBus(Bus("ZEROCONFIG_TEST_SERVICE_BUS"), () =>
        {
            AnnouncedNodesAreListedWatchedCountedAndKeptByTheirAnnouncer();
            AnnouncementsRefusedSayWhy();
        });
        OnBus(Bus("ZEROCONFIG_TEST_NO_BUS"), AClientListsAndWithdrawsOnItsBus);
    }

    // A client of the service's bus while ORVA_BUS_URL names no bus.
    private static void AClientListsAndWithdrawsOnItsBus()
    {
        Client client = new Client(new ClientOptions { Urls = Bus("ZEROCONFIG_TEST_SERVICE_BUS") });
        ServiceNode node = AnnouncementTests.Node("dotnet-client-node");
        node.ServiceType = Type;
        using (Announcement announcement = new Announcement(client, node))
        {
            CheckEqual(announcement.WaitForAnswer(5000), AnnouncementState.Announced, "the client's announcement");
            ServiceTypeList list = client.ServiceTypes();
            CheckEqual(list.Outcome, QueryOutcome.Answered, "the client's types' outcome");
            ServiceTypeCount entry = list.Types.FirstOrDefault(t => t.ServiceType == Type);
            CheckEqual(entry == null ? -1 : entry.NodeCount, 1, "the client's service counts the type");
            CheckEqual(ServiceAdministration.ServiceTypes().Outcome, QueryOutcome.NoBus, "the process's types");

            WithdrawalVerdict online = client.Withdraw(Type, "dotnet-client-node");
            Check(online.Outcome == QueryOutcome.Answered && !online.Accepted && online.Reason != "",
                  "the client's withdrawal of an online node is refused: " + online.Reason);
            WithdrawalVerdict absent = client.Withdraw(Type, "dotnet-absent");
            Check(absent.Accepted && absent.NotFound, "the client's service holds no unknown node");
            CheckEqual(ServiceAdministration.Withdraw(Type, "dotnet-absent").Outcome, QueryOutcome.NoBus,
                       "the process's withdrawal");
            ExpectNullArgument(() => client.Withdraw(null, "name"), "serviceType");
        }
        client.Dispose();
        Expect<ObjectDisposedException>(() => client.ServiceTypes(), "a disposed client's types");
        Expect<ObjectDisposedException>(() => client.Withdraw(Type, "dotnet-absent"),
                                        "a disposed client's withdrawal");
    }

    private static void AnnouncedNodesAreListedWatchedCountedAndKeptByTheirAnnouncer()
    {
        List<string> events = new List<string>();
        ManualResetEvent inSync = new ManualResetEvent(false);
        ManualResetEvent added = new ManualResetEvent(false);
        ManualResetEvent removed = new ManualResetEvent(false);
        using (Watch watch = new Watch(Type, (watchEvent, node) =>
        {
            lock (events) events.Add(watchEvent + " " + node.ServiceName);
            if (watchEvent == WatchEvent.InSync) inSync.Set();
            if (watchEvent == WatchEvent.Added) added.Set();
            if (watchEvent == WatchEvent.Removed) removed.Set();
        }))
        {
            Check(inSync.WaitOne(10000), "the watch syncs");
            ServiceNode node = AnnouncementTests.Node("dotnet-node");
            node.ServiceType = Type;
            node.DisplayText = "dotnet node";
            Announcement announcement = new Announcement(node);
            CheckEqual(announcement.WaitForAnswer(5000), AnnouncementState.Announced, "the state");
            CheckEqual(announcement.Reason, "", "an announced node's reason");

            List<ServiceNode> nodes = new List<ServiceNode>();
            CheckEqual(ZeroConfig.Query(Type, nodes), 1, "the announced node is listed");
            if (nodes.Count == 1)
            {
                CheckEqual(nodes[0].ServiceName, "dotnet-node", "its name");
                CheckEqual(nodes[0].DisplayText, "dotnet node", "its display text");
                Check(nodes[0].IsOnline && nodes[0].TCPPort == 7700, "online, on its port");
            }
            CheckEqual(NodesOfType(Type), 1, "the type is counted");
            Check(added.WaitOne(10000), "the watch sees the node added");

            // An online node stays with its announcer; an unknown one is not found.
            WithdrawalVerdict online = ServiceAdministration.Withdraw(Type, "dotnet-node");
            CheckEqual(online.Outcome, QueryOutcome.Answered, "an online node's withdrawal is answered");
            Check(!online.Accepted && !online.NotFound && online.Reason != "",
                  "an online node's withdrawal is refused: " + online.Reason);
            WithdrawalVerdict absent = ServiceAdministration.Withdraw(Type, "dotnet-absent");
            Check(absent.Accepted && absent.NotFound && absent.Reason == "", "an unknown node is not found");

            announcement.Dispose();
            CheckEqual(announcement.State, AnnouncementState.Withdrawn, "a disposed announcement");
            Check(removed.WaitOne(10000), "the watch sees the node removed");
            CheckEqual(NodesOfType(Type), -1, "a type without nodes is not listed");
            CheckEqual(watch.Refusal, QueryOutcome.Answered, "nothing keeps the watch from following");
        }
        lock (events)
        {
            CheckEqual(string.Join(";", events.ToArray()), "InSync ;Added dotnet-node;Removed dotnet-node",
                       "the watch's events");
        }
    }

    private static void AnnouncementsRefusedSayWhy()
    {
        ServiceNode node = AnnouncementTests.Node("dotnet-refused");
        node.ServiceType = Type;
        using (Announcement longLived = new Announcement(node, 7200))
        {
            CheckEqual(longLived.WaitForAnswer(5000), AnnouncementState.Refused, "a TTL of two hours");
            Check(longLived.Reason != "", "the service's reason: " + longLived.Reason);
        }
        node.TCPPort = 70000;
        using (Announcement outOfRange = new Announcement(node))
        {
            CheckEqual(outOfRange.State, AnnouncementState.Refused, "a port out of range");
            Check(outOfRange.Reason.StartsWith("TCPPort must be"), "the reason: " + outOfRange.Reason);
        }
    }

    // The node count of `type` in the service's list of types; -1 when it is not listed.
    private static int NodesOfType(string type)
    {
        ServiceTypeList list = ServiceAdministration.ServiceTypes();
        CheckEqual(list.Outcome, QueryOutcome.Answered, "the types' outcome");
        ServiceTypeCount entry = list.Types.FirstOrDefault(t => t.ServiceType == type);
        return entry == null ? -1 : entry.NodeCount;
    }
}
