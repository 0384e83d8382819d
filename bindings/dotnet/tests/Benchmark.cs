// The .NET Query beside the C interface's own query (the C++ Query behind
// one P/Invoke call) on the same bus, one of each in turn, so that both
// see the same machine; medians, since a loaded machine has long tails.
// Then the binding's own work alone, off the bus: the service type to
// UTF-8 and the two answered records into .NET objects.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using ORVA.ZeroConfig;

internal static class Benchmark
{
    internal static void Run()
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
        double bindingUs;
        using (NodeListHandle answered = NativeMethods.zc_node_list_new())
        {
            NativeMethods.Error ignored;
            NativeMethods.zc_query(serviceTypeBytes, answered, out ignored);
            Stopwatch watch = Stopwatch.StartNew();
            for (int i = 0; i < rounds; ++i)
            {
                NativeMethods.ToUtf8(serviceType);
                List<ServiceNode> nodes = new List<ServiceNode>();
                ServiceNode[] records = { NodeRecord.Read(answered, 0), NodeRecord.Read(answered, 1) };
                nodes.AddRange(records);
            }
            bindingUs = watch.Elapsed.TotalMilliseconds * 1000 / rounds;
        }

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
        int count;
        using (NodeListHandle list = NativeMethods.zc_node_list_new())
        {
            NativeMethods.Error error;
            count = NativeMethods.zc_query(serviceType, list, out error);
        }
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
}
