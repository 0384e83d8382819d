// The static queries and Confirm against the harness's peer: what they
// append, how text crosses, the filters, failures and the outcomes.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;
using ORVA.ZeroConfig;
using static Checks;

internal static class QueryTests
{
    internal static void Run()
    {
        QueryAppendsTheAnsweredNodes();
        TextCrossesInUtf8AndTravelsInTheCodePage();
        FiltersRunOverTheWholeList();
        FailuresThrowAndLeaveTheList();
        OutcomesTellAnAnswerFromNone();
        WithoutAnAnswerQueryGivesZero();
        RefusedQueriesEndAtOnce();
        ConfirmSendsTheCommand();
        ConcurrentQueriesGetTheirOwnAnswers();
    }

    private static void QueryAppendsTheAnsweredNodes()
    {
        ServiceNode own = new ServiceNode();
        List<ServiceNode> nodes = new List<ServiceNode> { own };
        CheckEqual(ZeroConfig.Query("nodes:LR", nodes), 3, "Query counts the whole list");
        Check(ReferenceEquals(nodes[0], own) && own.ServiceName == null, "the caller's entry is kept as it was");
        ServiceNode node = nodes[1];
        CheckEqual(node.ServiceName, "nodes:LR#0", "ServiceName");
        CheckEqual(node.ServiceType, ServiceTypeID.Kelvo, "ServiceType");
        CheckEqual(node.DisplayText, "h0", "DisplayText falls back on the host name");
        CheckEqual(node.HostName, "h0", "HostName");
        CheckEqual(node.IPAddress, "10.0.0.1", "IPAddress");
        Check(node.IsLocal && node.IsOnline, "IsLocal and IsOnline");
        CheckEqual(node.TCPPort, 100, "TCPPort");
        CheckEqual(node.JSON, "", "JSON");
        CheckEqual(nodes[2].ServiceName, "nodes:LR#1", "second node");
        Check(!nodes[2].IsLocal, "second node is remote");

        CheckEqual(ZeroConfig.Query("single", nodes), 4, "a single node object");
        CheckEqual(nodes[3].ServiceName, "single", "the single node");
        CheckEqual(ZeroConfig.Query("nodes:", nodes), 4, "an answer without nodes counts the list");
        CheckEqual(ZeroConfig.Query("empty", nodes), 0, "an empty answer gives 0");
        CheckEqual(nodes.Count, 4, "an empty answer leaves the list");
    }

    private static void TextCrossesInUtf8AndTravelsInTheCodePage()
    {
        string[,] cases = {
            // service type; as it reaches the peer, one character a byte (Windows-1252); as it comes back
            { "Gr\u00fc\u00dfe \u20ac", "Gr\u00fc\u00dfe \u0080", "Gr\u00fc\u00dfe \u20ac" },
            { "\u65e5\u672c \u03a9 \u0141\u00f3d\u017a", "?? ? ?\u00f3d?", "?? ? ?\u00f3d?" },
            { "\ud83d\ude00 \ud800x", "? ?x", "? ?x" },  // a pair, and an unpaired surrogate
            { "say \"hi\" C:\\x", "say \\\"hi\\\" C:\\\\x", "say \"hi\" C:\\x" },
            { "cut\0here", "cut", "cut" },
        };
        for (int i = 0; i < cases.GetLength(0); ++i)
        {
            List<ServiceNode> nodes = new List<ServiceNode>();
            CheckEqual(ZeroConfig.Query(cases[i, 0], nodes), 1, "echo " + i);
            if (nodes.Count != 1) continue;
            string request = "{\r\n  \"ServiceType\" : \"" + cases[i, 1] + "\"\r\n}";
            CheckEqual(nodes[0].JSON, Hex(Bytes(request)), "request bytes " + i);
            CheckEqual(nodes[0].ServiceName, cases[i, 2], "text back " + i);
        }
    }

    private static void FiltersRunOverTheWholeList()
    {
        ServiceNode ownRemote = Entry("own-remote", false);
        ServiceNode ownLocal = Entry("own-local", true);
        ServiceNode blank = new ServiceNode();  // null text, remote

        List<ServiceNode> nodes = new List<ServiceNode> { ownRemote, ownLocal, blank };
        CheckEqual(ZeroConfig.QueryLocal("nodes:RLR", nodes), 2, "QueryLocal count");
        CheckEqual(Names(nodes), "own-local,nodes:RLR#1", "QueryLocal keeps the local entries in order");
        Check(ReferenceEquals(nodes[0], ownLocal), "QueryLocal keeps the caller's own record");

        nodes = new List<ServiceNode> { ownLocal, blank, ownRemote };
        CheckEqual(ZeroConfig.QueryRemote("empty", nodes), 2, "QueryRemote without an answer still filters");
        Check(nodes.Count == 2 && ReferenceEquals(nodes[0], blank) && nodes[0].ServiceName == null &&
              ReferenceEquals(nodes[1], ownRemote), "QueryRemote keeps the caller's records as they were");

        nodes = new List<ServiceNode> { ownLocal };
        CheckEqual(ZeroConfig.QueryRemote("nodes:LLRR", nodes), 2, "QueryRemote count");
        CheckEqual(Names(nodes), "nodes:LLRR#2,nodes:LLRR#3", "QueryRemote keeps the remote entries");
    }

    private delegate int Operation(string serviceType, List<ServiceNode> nodes);

    private static void FailuresThrowAndLeaveTheList()
    {
        Operation[] operations = { ZeroConfig.Query, ZeroConfig.QueryLocal, ZeroConfig.QueryRemote };
        foreach (Operation operation in operations)
        {
            ServiceNode ownRemote = Entry("own-remote", false);
            ServiceNode ownLocal = Entry("own-local", true);
            List<ServiceNode> nodes = new List<ServiceNode> { ownRemote, ownLocal };
            ZeroConfigException error =
                Expect<ZeroConfigException>(() => operation("invalid", nodes), "an invalid answer");
            if (error != null)
            {
                Check(error.Message.Contains("expected a value") && error.Message.Contains("at byte 23"),
                      "the message names the fault and its offset: " + error.Message);
                CheckEqual(error.Offset, 23L, "the fault's offset");
            }
            Check(nodes.Count == 2 && ReferenceEquals(nodes[0], ownRemote) && ReferenceEquals(nodes[1], ownLocal),
                  "the list is neither appended to nor filtered");

            ExpectNullArgument(() => operation(null, nodes), "serviceType");
            ExpectNullArgument(() => operation("empty", null), "nodes");
        }
    }

    // The outcome tells an answer, with nodes or without, from no answer,
    // whatever the caller's list held before.
    private static void OutcomesTellAnAnswerFromNone()
    {
        var cases = new[]
        {
            new { Type = "nodes:LR", Before = 0, Count = 2, Outcome = QueryOutcome.Answered },
            new { Type = "nodes:", Before = 0, Count = 0, Outcome = QueryOutcome.Answered },
            new { Type = "nodes:", Before = 2, Count = 2, Outcome = QueryOutcome.Answered },
            new { Type = "empty", Before = 0, Count = 0, Outcome = QueryOutcome.Answered },
            new { Type = "empty", Before = 2, Count = 0, Outcome = QueryOutcome.Answered },
            new { Type = "refused", Before = 2, Count = 0, Outcome = QueryOutcome.AnswerTooLarge },
        };
        foreach (var c in cases)
        {
            List<ServiceNode> nodes = new List<ServiceNode>();
            for (int i = 0; i < c.Before; ++i) nodes.Add(Entry("own" + i, true));
            QueryOutcome outcome;
            string label = c.Type + " after " + c.Before;
            CheckEqual(ZeroConfig.Query(c.Type, nodes, out outcome), c.Count, label + ": the count");
            CheckEqual(outcome, c.Outcome, label + ": the outcome");
            CheckEqual(nodes.Count, Math.Max(c.Before, c.Count), label + ": the list");
        }
    }

    private static void WithoutAnAnswerQueryGivesZero()
    {
        ServiceNode kept = Entry("kept", true);
        List<ServiceNode> nodes = new List<ServiceNode> { kept };
        int saved = ZeroConfig.DefMSTimeOut;
        ZeroConfig.DefMSTimeOut = 300;
        CheckEqual(ZeroConfig.DefMSTimeOut, 300, "the time-out set");
        Stopwatch watch = Stopwatch.StartNew();
        QueryOutcome outcome;
        CheckEqual(ZeroConfig.Query("silent", nodes, out outcome), 0, "a silent peer gives 0");
        double elapsed = watch.Elapsed.TotalMilliseconds;
        Check(elapsed >= 298 && elapsed < 1300, "a silent peer costs the time-out: " + elapsed + " ms");
        CheckEqual(outcome, QueryOutcome.TimedOut, "a silent peer's outcome");
        ZeroConfig.DefMSTimeOut = saved;

        OnBus(Bus("ZEROCONFIG_TEST_NO_BUS"), () =>
        {
            CheckEqual(ZeroConfig.Query("nodes:L", nodes), 0, "no bus gives 0");
            CheckEqual(ZeroConfig.QueryLocal("nodes:L", nodes, out outcome), 1, "no bus keeps the local entry");
            CheckEqual(outcome, QueryOutcome.NoBus, "no bus's outcome");
        });
        OnBus("tsl://127.0.0.1:1", () =>
        {
            CheckEqual(ZeroConfig.QueryRemote("nodes:L", nodes, out outcome), 0, "an invalid URL gives 0");
            CheckEqual(outcome, QueryOutcome.InvalidEndpoint, "an invalid URL's outcome");
            nodes.Add(kept);
            Check(ZeroConfig.Confirm(), "Confirm without a bus is true");
        });
        Check(nodes.Count == 1 && ReferenceEquals(nodes[0], kept), "the list is untouched");
    }

    // What the bus refuses ends a query at once with an outcome of its own.
    private static void RefusedQueriesEndAtOnce()
    {
        var cases = new[]
        {
            new { Bus = "ZEROCONFIG_TEST_REFUSING_BUS", Outcome = QueryOutcome.NotPermitted },
            new { Bus = "ZEROCONFIG_TEST_WRONG_LOGIN", Outcome = QueryOutcome.NotAuthorized },
        };
        foreach (var c in cases)
        {
            OnBus(Bus(c.Bus), () =>
            {
                List<ServiceNode> nodes = new List<ServiceNode>();
                QueryOutcome outcome;
                CheckEqual(ZeroConfig.Query("nodes:L", nodes, out outcome), 0, c.Bus + " gives 0");
                CheckEqual(outcome, c.Outcome, c.Bus + ": the query's outcome");
            });
        }
    }

    private static void ConfirmSendsTheCommand()
    {
        Check(ZeroConfig.Confirm(), "Confirm is true");
        List<ServiceNode> nodes = new List<ServiceNode>();
        CheckEqual(ZeroConfig.Query("confirms", nodes), 1, "the peer's confirm count");
        if (nodes.Count != 1) return;
        CheckEqual(nodes[0].TCPPort, 1, "one confirm command arrived");
        CheckEqual(nodes[0].JSON, Hex(Bytes("{\r\n  \"Command\" : 7520\r\n}")),
                   "the confirm command's bytes");
    }

    private static void ConcurrentQueriesGetTheirOwnAnswers()
    {
        const int threadCount = 16;
        const int rounds = 20;
        string[] flags = { "L", "RL", "LRL", "RRLL" };
        Thread[] threads = new Thread[threadCount];
        for (int t = 0; t < threadCount; ++t)
        {
            int index = t;
            threads[t] = new Thread(() => {
                string type = "nodes:" + flags[index % 4] + ":" + index;
                for (int round = 0; round < rounds; ++round)
                {
                    List<ServiceNode> nodes = new List<ServiceNode>();
                    int count = ZeroConfig.Query(type, nodes);
                    bool right = count == flags[index % 4].Length && nodes.Count == count;
                    for (int i = 0; right && i < count; ++i) right = nodes[i].ServiceName == type + "#" + i;
                    if (!right)
                    {
                        Check(false, type + " round " + round + " got " + count + ": " + Names(nodes));
                        return;
                    }
                }
            });
            threads[t].Start();
        }
        foreach (Thread thread in threads) thread.Join();
    }
}
