// The .NET class library against the bus and peer of zeroconfig_bus_harness
// (tests/support/BusHarnessMain.cpp, which documents the service types that
// pick the peer's answers). Exits 0 when every check held.
//
//   mono ORVA.ZeroConfig.Tests.exe           the tests
//   mono ORVA.ZeroConfig.Tests.exe --bench   .NET Query beside the native one
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using ORVA.ZeroConfig;

internal static class ZeroConfigTests
{
    private static int failures;

    private static void Check(bool condition, string what)
    {
        if (condition) return;
        Console.Error.WriteLine("failed: " + what);
        Interlocked.Increment(ref failures);
    }

    private static void CheckEqual<T>(T actual, T expected, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(actual, expected),
              what + ": got " + Show(actual) + ", expected " + Show(expected));
    }

    private static string Show<T>(T value)
    {
        return value == null ? "null" : "\"" + value + "\"";
    }

    private static string Hex(byte[] bytes)
    {
        StringBuilder hex = new StringBuilder();
        foreach (byte b in bytes) hex.Append(b.ToString("x2"));
        return hex.ToString();
    }

    // One byte per character of `text` (each below 256).
    private static byte[] Bytes(string text)
    {
        byte[] bytes = new byte[text.Length];
        for (int i = 0; i < text.Length; ++i) bytes[i] = checked((byte)text[i]);
        return bytes;
    }

    private static string Names(List<ServiceNode> nodes)
    {
        return string.Join(",", nodes.ConvertAll(node => node.ServiceName ?? "null").ToArray());
    }

    private static ServiceNode Entry(string name, bool local)
    {
        ServiceNode node = new ServiceNode();
        node.ServiceName = name;
        node.IsLocal = local;
        return node;
    }

    private static void PublicSurface()
    {
        ServiceNode node = new ServiceNode();
        Check(node.ServiceName == null && node.ServiceType == null && node.DisplayText == null &&
              node.HostName == null && node.IPAddress == null && node.JSON == null,
              "a new record holds null text");
        Check(!node.IsLocal && !node.IsOnline && node.TCPPort == 0, "a new record holds false and 0");

        string[] order = { "ServiceName", "ServiceType", "DisplayText", "HostName", "IPAddress",
                           "IsLocal", "IsOnline", "TCPPort", "JSON" };
        Type[] types = { typeof(string), typeof(string), typeof(string), typeof(string),
                         typeof(string), typeof(bool), typeof(bool), typeof(int), typeof(string) };
        FieldInfo[] fields = typeof(ServiceNode).GetFields(BindingFlags.Public | BindingFlags.Instance);
        CheckEqual(fields.Length, order.Length, "ServiceNode field count");
        for (int i = 0; i < fields.Length && i < order.Length; ++i)
        {
            CheckEqual(fields[i].Name, order[i], "ServiceNode field " + i);
            CheckEqual(fields[i].FieldType, types[i], "type of " + order[i]);
        }

        string[,] constants = {
            { "Kelvo", "orva,Kelvo" }, { "Drevo", "orva,Drevo" }, { "Quam", "orva,Quam" },
            { "Silbo", "orva,Silbo" }, { "Nerat", "orva-Nerat" }, { "Ustrel", "orva,Ustrel" },
            { "Mabri", "orva-Mabri" }, { "MabriHardware", "orva-Mabri,Hardware" } };
        FieldInfo[] members = typeof(ServiceTypeID).GetFields(BindingFlags.Public | BindingFlags.Static);
        CheckEqual(members.Length, constants.GetLength(0), "ServiceTypeID member count");
        for (int i = 0; i < members.Length && i < constants.GetLength(0); ++i)
        {
            CheckEqual(members[i].Name, constants[i, 0], "ServiceTypeID member " + i);
            Check(members[i].IsLiteral, constants[i, 0] + " is const");
            CheckEqual((string)members[i].GetValue(null), constants[i, 1], "ServiceTypeID." + constants[i, 0]);
        }

        Assembly assembly = typeof(ZeroConfig).Assembly;
        CheckEqual(assembly.GetName().Name, "ORVA.ZeroConfig", "assembly name");
        CheckEqual(assembly.ImageRuntimeVersion, "v4.0.30319", "runtime version");
        object[] cls = assembly.GetCustomAttributes(typeof(CLSCompliantAttribute), false);
        Check(cls.Length == 1 && ((CLSCompliantAttribute)cls[0]).IsCompliant, "CLS-compliant");
        object[] com = assembly.GetCustomAttributes(typeof(ComVisibleAttribute), false);
        Check(com.Length == 1 && !((ComVisibleAttribute)com[0]).Value, "hidden from COM");
        CheckEqual(ZeroConfig.DefMSTimeOut, 5000, "default time-out");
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
            try
            {
                operation("invalid", nodes);
                Check(false, "an invalid answer throws");
            }
            catch (ZeroConfigException error)
            {
                Check(error.Message.Contains("expected a value") && error.Message.Contains("at byte 23"),
                      "the message names the fault and its offset: " + error.Message);
                CheckEqual(error.Offset, 23L, "the fault's offset");
            }
            Check(nodes.Count == 2 && ReferenceEquals(nodes[0], ownRemote) && ReferenceEquals(nodes[1], ownLocal),
                  "the list is neither appended to nor filtered");

            ExpectNullArgument(() => operation(null, nodes), "ServiceType");
            ExpectNullArgument(() => operation("empty", null), "arNode");
        }
    }

    private static void ExpectNullArgument(Action call, string parameter)
    {
        try
        {
            call();
            Check(false, "null " + parameter + " throws");
        }
        catch (ArgumentNullException error)
        {
            CheckEqual(error.ParamName, parameter, "the null argument");
        }
    }

    [DllImport("libc", EntryPoint = "setenv")]
    private static extern int SetEnv(string name, string value, int overwrite);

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
        CheckEqual(ZeroConfig.Query("empty", nodes, out outcome), 0, "an empty answer gives 0");
        CheckEqual(outcome, QueryOutcome.Answered, "an empty answer is an answer");
        CheckEqual(ZeroConfig.Query("refused", nodes, out outcome), 0, "a refused answer gives 0");
        CheckEqual(outcome, QueryOutcome.AnswerTooLarge, "a refused answer's outcome");

        // The native library reads the process environment itself.
        string bus = Environment.GetEnvironmentVariable("ORVA_BUS_URL");
        string noBus = Environment.GetEnvironmentVariable("ZEROCONFIG_TEST_NO_BUS");
        Check(bus != null && noBus != null, "the harness's environment");
        if (bus != null && noBus != null)
        {
            SetEnv("ORVA_BUS_URL", noBus, 1);
            CheckEqual(ZeroConfig.Query("nodes:L", nodes), 0, "no bus gives 0");
            CheckEqual(ZeroConfig.QueryLocal("nodes:L", nodes, out outcome), 1, "no bus keeps the local entry");
            CheckEqual(outcome, QueryOutcome.NoBus, "no bus's outcome");
            SetEnv("ORVA_BUS_URL", "tsl://127.0.0.1:1", 1);
            CheckEqual(ZeroConfig.QueryRemote("nodes:L", nodes, out outcome), 0, "an invalid URL gives 0");
            CheckEqual(outcome, QueryOutcome.InvalidEndpoint, "an invalid URL's outcome");
            nodes.Add(kept);
            Check(ZeroConfig.Confirm(), "Confirm without a bus is true");
            SetEnv("ORVA_BUS_URL", bus, 1);
        }
        Check(nodes.Count == 1 && ReferenceEquals(nodes[0], kept), "the list is untouched");
        ZeroConfig.DefMSTimeOut = saved;
    }

    // What the bus refuses ends a query at once with an outcome of its own,
    // and a watch with Refused, naming what was refused.
    private static void RefusalsSayWhatWasRefused()
    {
        var cases = new[]
        {
            new { Bus = "ZEROCONFIG_TEST_REFUSING_BUS", Outcome = QueryOutcome.NotPermitted,
                  Watch = "the bus refused the subscription to \"ZeroConfig.Watch.Beat\"" },
            new { Bus = "ZEROCONFIG_TEST_WRONG_LOGIN", Outcome = QueryOutcome.NotAuthorized,
                  Watch = "the bus refused the login" },
        };
        string bus = Environment.GetEnvironmentVariable("ORVA_BUS_URL");
        foreach (var c in cases)
        {
            string refusing = Environment.GetEnvironmentVariable(c.Bus);
            Check(refusing != null, "the harness's " + c.Bus);
            if (refusing == null) continue;
            SetEnv("ORVA_BUS_URL", refusing, 1);
            List<ServiceNode> nodes = new List<ServiceNode>();
            QueryOutcome outcome;
            CheckEqual(ZeroConfig.Query("nodes:L", nodes, out outcome), 0, c.Bus + " gives 0");
            CheckEqual(outcome, c.Outcome, c.Bus + ": the query's outcome");

            ManualResetEvent refused = new ManualResetEvent(false);
            using (Watch watch = new Watch("nodes:L", (watchEvent, node) =>
            {
                if (watchEvent == WatchEvent.Refused) refused.Set();
            }))
            {
                Check(refused.WaitOne(10000), c.Bus + ": the watch is refused");
                CheckEqual(watch.Refusal, c.Outcome, c.Bus + ": the watch's refusal");
                CheckEqual(watch.Reason, c.Watch, c.Bus + ": the watch's reason");
            }
        }
        SetEnv("ORVA_BUS_URL", bus, 1);
    }

    // Clients keep to their options whatever ORVA_BUS_URL names: the harness's
    // bus, the refusing one under the inbox prefix its user may take, a short
    // time-out, and no bus for a client made while ORVA_BUS_URL names none.
    private static void ClientsKeepToTheirOptions()
    {
        string bus = Environment.GetEnvironmentVariable("ORVA_BUS_URL");
        string noBus = Environment.GetEnvironmentVariable("ZEROCONFIG_TEST_NO_BUS");
        string refusing = Environment.GetEnvironmentVariable("ZEROCONFIG_TEST_REFUSING_BUS");
        Check(bus != null && noBus != null && refusing != null, "the harness's environment");
        if (bus == null || noBus == null || refusing == null) return;
        SetEnv("ORVA_BUS_URL", noBus, 1);

        var cases = new[]
        {
            new { Options = new ClientOptions { Urls = bus, Name = "dotnet client" }, Type = "nodes:LR",
                  Outcome = QueryOutcome.Answered, Count = 2 },
            new { Options = new ClientOptions { Urls = bus, Timeout = TimeSpan.FromMilliseconds(300) },
                  Type = "silent", Outcome = QueryOutcome.TimedOut, Count = 0 },
            // Its inbox permitted, the refusing bus only lacks a service.
            new { Options = new ClientOptions { Urls = refusing, InboxPrefix = "_INBOX.guest" },
                  Type = "nodes:L", Outcome = QueryOutcome.NoService, Count = 0 },
            new { Options = new ClientOptions { Urls = bus, InboxPrefix = "_INBOX_dotnet" }, Type = "nodes:L",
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

        Client guest = new Client(cases[2].Options);
        using (Client onBus = new Client(cases[0].Options))
        {
            List<ServiceNode> nodes = new List<ServiceNode>();
            CheckEqual(onBus.QueryLocal("nodes:LR", nodes), 1, "the client's local query");
            CheckEqual(onBus.QueryRemote("nodes:R", nodes), 1, "the client's remote query");
            Check(onBus.Confirm(), "the client's confirm");
        }

        // A watch and an announcement go on the client's bus, and outlive it:
        // the refusing bus refuses the watch its beats, and no service there
        // takes the node.
        ManualResetEvent refused = new ManualResetEvent(false);
        Watch watch = new Watch(guest, "nodes:L", (watchEvent, node) =>
        {
            if (watchEvent == WatchEvent.Refused) refused.Set();
        });
        ServiceNode announced = new ServiceNode();
        announced.ServiceType = ServiceTypeID.Silbo;
        announced.ServiceName = "dotnet-node";
        announced.TCPPort = 7700;
        Announcement announcement = new Announcement(guest, announced);
        guest.Dispose();
        Check(refused.WaitOne(10000), "the client's watch is refused its beats");
        CheckEqual(watch.Reason, "the bus refused the subscription to \"ZeroConfig.Watch.Beat\"",
                   "the client's watch's reason");
        CheckEqual(announcement.WaitForAnswer(5000), AnnouncementState.Retrying, "the client's announcement");
        CheckEqual(announcement.Reason, "no ZeroConfig service on the bus takes announcements",
                   "the client's announcement's reason");
        announcement.Dispose();
        CheckEqual(announcement.State, AnnouncementState.Withdrawn, "a disposed announcement");
        watch.Dispose();
        try
        {
            guest.Query("nodes:L", new List<ServiceNode>());
            Check(false, "a disposed client throws");
        }
        catch (ObjectDisposedException)
        {
        }
        SetEnv("ORVA_BUS_URL", bus, 1);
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

    // The .NET Query beside the C interface's own query (the C++ Query behind
    // one P/Invoke call) on the same bus, one of each in turn, so that both
    // see the same machine; medians, since a loaded machine has long tails.
    // Then the binding's own work alone, off the bus: the service type to
    // UTF-8 and the two answered records into .NET objects.
    private static void Benchmark()
    {
        const int warmUp = 200;
        const int pairs = 5000;
        const string serviceType = "nodes:LR";
        byte[] serviceTypeBytes = NativeMethods.ToUtf8(serviceType);
        double[] dotnet = new double[pairs];
        double[] native = new double[pairs];
        for (int i = -warmUp; i < pairs; ++i)
        {
            // Each goes first in every other pair: the second of two queries
            // finds the bus warmer.
            bool dotnetFirst = (i & 1) == 0;
            double first = dotnetFirst ? DotNetQuery(serviceType) : NativeQuery(serviceTypeBytes);
            double second = dotnetFirst ? NativeQuery(serviceTypeBytes) : DotNetQuery(serviceType);
            if (i < 0) continue;
            dotnet[i] = dotnetFirst ? first : second;
            native[i] = dotnetFirst ? second : first;
        }
        double dotnetUs = Median(dotnet);
        double nativeUs = Median(native);

        const int rounds = 200000;
        IntPtr answered = NativeMethods.zc_node_list_new();
        NativeMethods.Error ignored;
        NativeMethods.zc_query(serviceTypeBytes, answered, out ignored);
        Stopwatch watch = Stopwatch.StartNew();
        for (int i = 0; i < rounds; ++i)
        {
            NativeMethods.ToUtf8(serviceType);
            List<ServiceNode> nodes = new List<ServiceNode>();
            ServiceNode[] records = { ZeroConfig.Read(answered, 0), ZeroConfig.Read(answered, 1) };
            nodes.AddRange(records);
        }
        double bindingUs = watch.Elapsed.TotalMilliseconds * 1000 / rounds;
        NativeMethods.zc_node_list_free(answered);

        Console.WriteLine("queries of each kind:            {0}", pairs);
        Console.WriteLine(".NET ZeroConfig.Query, median:   {0:F1} us", dotnetUs);
        Console.WriteLine("native zc_query, median:         {0:F1} us", nativeUs);
        Console.WriteLine("difference:                      {0:F2} %", (dotnetUs - nativeUs) * 100 / nativeUs);
        Console.WriteLine("binding's work alone, per query: {0:F2} us ({1:F3} % of a native query)",
                          bindingUs, bindingUs * 100 / nativeUs);
    }

    // The microseconds of one .NET Query.
    private static double DotNetQuery(string serviceType)
    {
        long start = Stopwatch.GetTimestamp();
        List<ServiceNode> nodes = new List<ServiceNode>();
        if (ZeroConfig.Query(serviceType, nodes) != 2) throw new Exception("no answer");
        return (Stopwatch.GetTimestamp() - start) * 1e6 / Stopwatch.Frequency;
    }

    // The microseconds of one query through the C interface alone.
    private static double NativeQuery(byte[] serviceType)
    {
        long start = Stopwatch.GetTimestamp();
        IntPtr list = NativeMethods.zc_node_list_new();
        NativeMethods.Error error;
        int count = NativeMethods.zc_query(serviceType, list, out error);
        NativeMethods.zc_node_list_free(list);
        double elapsed = (Stopwatch.GetTimestamp() - start) * 1e6 / Stopwatch.Frequency;
        if (count != 2) throw new Exception("no answer");
        return elapsed;
    }

    private static double Median(double[] values)
    {
        double[] sorted = (double[])values.Clone();
        Array.Sort(sorted);
        return sorted[sorted.Length / 2];
    }

    private static int Main(string[] arguments)
    {
        if (arguments.Length == 1 && arguments[0] == "--bench")
        {
            Benchmark();
            return 0;
        }
        PublicSurface();
        QueryAppendsTheAnsweredNodes();
        TextCrossesInUtf8AndTravelsInTheCodePage();
        FiltersRunOverTheWholeList();
        FailuresThrowAndLeaveTheList();
        WithoutAnAnswerQueryGivesZero();
        ConfirmSendsTheCommand();
        RefusalsSayWhatWasRefused();
        ClientsKeepToTheirOptions();
        ConcurrentQueriesGetTheirOwnAnswers();
        if (failures != 0) Console.Error.WriteLine(failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
