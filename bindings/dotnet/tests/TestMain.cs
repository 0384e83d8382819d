// The .NET class library against the bus and peer of zeroconfig_bus_harness
// (tests/support/BusHarnessMain.cpp, which documents the service types that
// pick the peer's answers). Exits 0 when every check held.
//
//   mono ORVA.ZeroConfig.Tests.exe             the tests
//   mono ORVA.ZeroConfig.Tests.exe --service   those that need the reference service
//                                              (zeroconfig_bus_harness --service)
//   mono ORVA.ZeroConfig.Tests.exe --bench     .NET Query beside the native one
using System;

internal static class TestMain
{
    private static int Main(string[] arguments)
    {
        if (arguments.Length == 1 && arguments[0] == "--bench")
        {
            Benchmark.Run();
            return 0;
        }
        if (arguments.Length == 1 && arguments[0] == "--service")
        {
            AdministrationTests.RunWithService();
        }
        else
        {
            SurfaceTests.Run();
            QueryTests.Run();
            ClientTests.Run();
            WatchTests.Run();
            AnnouncementTests.Run();
            AdministrationTests.RunWithoutService();
        }
        if (Checks.Failures != 0) Console.Error.WriteLine(Checks.Failures + " checks failed");
        return Checks.Failures == 0 ? 0 : 1;
    }
}
