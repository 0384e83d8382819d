// Announcements against the harness's buses, which run no service that
// takes them: what is refused at once, what is retried, and withdrawal.
using System;
using ORVA.ZeroConfig;
using static Checks;

internal static class AnnouncementTests
{
    internal static void Run()
    {
        NodesTheServiceCouldNeverTakeAreRefusedAtOnce();
        WithoutAServiceAnAnnouncementIsRetried();
        ArgumentsAreChecked();
    }

    // A node of `name`, of a type nothing else announces.
    internal static ServiceNode Node(string name)
    {
        ServiceNode node = new ServiceNode();
        node.ServiceType = ServiceTypeID.Silbo;
        node.ServiceName = name;
        node.HostName = "h";
        node.IPAddress = "10.0.0.9";
        node.TCPPort = 7700;
        return node;
    }

    private static void NodesTheServiceCouldNeverTakeAreRefusedAtOnce()
    {
        ServiceNode outOfRange = Node("dotnet-port");
        outOfRange.TCPPort = 70000;
        ServiceNode tooLong = Node("dotnet-long");
        tooLong.DisplayText = new string('d', 9000);
        var cases = new[]
        {
            new { Node = outOfRange, Reason = "TCPPort must be" },
            new { Node = tooLong, Reason = "the announcement takes " },
        };
        using (Client client = new Client())
        {
            foreach (var c in cases)
            {
                using (Announcement announcement = new Announcement(client, c.Node))
                {
                    CheckEqual(announcement.State, AnnouncementState.Refused, c.Node.ServiceName + ": the state");
                    Check(announcement.Reason.StartsWith(c.Reason),
                          c.Node.ServiceName + ": the reason: " + announcement.Reason);
                }
            }
        }
    }

    private static void WithoutAServiceAnAnnouncementIsRetried()
    {
        using (Client guest = new Client(ClientTests.GuestOptions()))
        {
            Announcement announcement = new Announcement(guest, Node("dotnet-retried"), 5);
            CheckEqual(announcement.WaitForAnswer(5000), AnnouncementState.Retrying, "no service: the state");
            CheckEqual(announcement.Reason, "no ZeroConfig service on the bus takes announcements",
                       "no service: the reason");
            announcement.Dispose();
            CheckEqual(announcement.State, AnnouncementState.Withdrawn, "a disposed announcement");
            CheckEqual(announcement.Reason, "", "a disposed announcement's reason");
            announcement.Dispose();
        }
    }

    private static void ArgumentsAreChecked()
    {
        ExpectNullArgument(() => new Announcement(null, Node("dotnet-null")), "client");
        using (Client client = new Client())
        {
            ExpectNullArgument(() => new Announcement(client, null), "node");
            // The native record cannot carry a NUL character: the node is not
            // announced under a name cut short.
            ServiceNode cut = Node("dotnet\0cut");
            ArgumentException error =
                Expect<ArgumentException>(() => new Announcement(client, cut), "a name holding NUL");
            if (error != null)
            {
                CheckEqual(error.ParamName, "node", "the refused argument");
                Check(error.Message.StartsWith("ServiceName holds a NUL character"), "the fault: " + error.Message);
            }
        }
    }
}
