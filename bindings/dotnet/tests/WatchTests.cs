// Watches against the harness's buses: what the bus refuses, and what keeps
// a watch from starting.
using System;
using System.Threading;
using ORVA.ZeroConfig;
using static Checks;

internal static class WatchTests
{
    internal static void Run()
    {
        RefusalsSayWhatWasRefused();
        AHandlerMayStopItsWatch();
        ArgumentsAreChecked();
        FailuresToStartCarryTheReason();
    }

    // What the bus refuses ends a watch with Refused, naming what was refused.
    private static void RefusalsSayWhatWasRefused()
    {
        var cases = new[]
        {
            new { Bus = "ZEROCONFIG_TEST_REFUSING_BUS", Outcome = QueryOutcome.NotPermitted,
                  Reason = BeatsRefused() },
            new { Bus = "ZEROCONFIG_TEST_WRONG_LOGIN", Outcome = QueryOutcome.NotAuthorized,
                  Reason = "the bus refused the login" },
        };
        foreach (var c in cases)
        {
            OnBus(Bus(c.Bus), () =>
            {
                ManualResetEvent refused = new ManualResetEvent(false);
                using (Watch watch = new Watch("nodes:L", (watchEvent, node) =>
                {
                    if (watchEvent == WatchEvent.Refused) refused.Set();
                }))
                {
                    Check(refused.WaitOne(10000), c.Bus + ": the watch is refused");
                    CheckEqual(watch.Refusal, c.Outcome, c.Bus + ": the watch's refusal");
                    CheckEqual(watch.Reason, c.Reason, c.Bus + ": the watch's reason");
                    watch.Dispose();
                    CheckEqual(watch.Refusal, QueryOutcome.Answered, c.Bus + ": a disposed watch's refusal");
                    CheckEqual(watch.Reason, "", c.Bus + ": a disposed watch's reason");
                }
            });
        }
    }

    // Disposing of a watch inside its handler returns at once, and the
    // handler is called no more.
    private static void AHandlerMayStopItsWatch()
    {
        OnBus(Bus("ZEROCONFIG_TEST_WRONG_LOGIN"), () =>
        {
            ManualResetEvent stopped = new ManualResetEvent(false);
            Watch watch = null;
            int calls = 0;
            watch = new Watch("nodes:L", (watchEvent, node) =>
            {
                Interlocked.Increment(ref calls);
                SpinWait.SpinUntil(() => Volatile.Read(ref watch) != null);
                watch.Dispose();
                stopped.Set();
            });
            Check(stopped.WaitOne(10000), "the handler stopped its watch");
            CheckEqual(watch.Refusal, QueryOutcome.Answered, "the stopped watch's refusal");
            CheckEqual(Volatile.Read(ref calls), 1, "the handler's calls");
        });
    }

    private static void ArgumentsAreChecked()
    {
        Action<WatchEvent, ServiceNode> ignore = (watchEvent, node) => { };
        ExpectNullArgument(() => new Watch(null, ignore), "serviceType");
        ExpectNullArgument(() => new Watch("nodes:L", null), "handler");
        ExpectNullArgument(() => new Watch(null, "nodes:L", ignore), "client");
        using (Client client = new Client())
        {
            ExpectNullArgument(() => new Watch(client, null, ignore), "serviceType");
        }
    }

    // A watch that cannot start throws the library's reason as a
    // ZeroConfigException; only memory running out is an OutOfMemoryException.
    private static unsafe void FailuresToStartCarryTheReason()
    {
        var cases = new[]
        {
            new { Status = 5, Message = "cannot start the watches' thread", Expected = typeof(ZeroConfigException) },
            new { Status = 4, Message = "a null service type or handler", Expected = typeof(ZeroConfigException) },
            new { Status = NativeMethods.StatusOutOfMemory, Message = "out of memory",
                  Expected = typeof(OutOfMemoryException) },
        };
        foreach (var c in cases)
        {
            NativeMethods.Error error = new NativeMethods.Error();
            error.Status = c.Status;
            error.Offset = -1;
            byte[] message = NativeMethods.ToUtf8(c.Message);
            for (int i = 0; i < message.Length; ++i) error.Message[i] = message[i];
            Exception exception = NativeMethods.ExceptionOf(ref error);
            CheckEqual(exception.GetType(), c.Expected, c.Message + ": the exception");
            CheckEqual(exception.Message, c.Message, c.Message + ": the reason");
        }
    }
}
