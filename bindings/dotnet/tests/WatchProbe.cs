// A watch through the .NET class: prints one line per event,
// "<event number> <node name> <IsOnline 0 or 1>", and after COUNT events
// what keeps the watch from following, if anything ("refused <Refusal>
// <Reason>"), then disposes of it and exits 0.
//
//   mono ORVA.ZeroConfig.WatchProbe.exe SERVICE_TYPE COUNT
using System;
using System.Threading;
using ORVA.ZeroConfig;

internal static class WatchProbe
{
    private static int Main(string[] arguments)
    {
        if (arguments.Length != 2) return 2;
        int wanted = int.Parse(arguments[1]);
        int seen = 0;
        ManualResetEvent done = new ManualResetEvent(false);
        using (Watch watch = new Watch(arguments[0], (watchEvent, node) =>
        {
            Console.Out.WriteLine((int)watchEvent + " " + node.ServiceName + " " +
                                  (node.IsOnline ? 1 : 0));
            Console.Out.Flush();
            if (++seen == wanted) done.Set();
        }))
        {
            done.WaitOne();
            if (watch.Refusal != QueryOutcome.Answered)
            {
                Console.Out.WriteLine("refused " + watch.Refusal + " " + watch.Reason);
            }
        }
        return 0;
    }
}
