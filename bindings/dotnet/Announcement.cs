using System;
using System.Threading;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// Announces one node to the ZeroConfig service's live registry through a
    /// <see cref="Client"/>, on its bus and under its time-out, for as long as
    /// the object lives: the C++ Announcement of libzeroconfig, renewed every
    /// third of its TTL by the library's one announcer thread. It keeps what
    /// it needs of the client, so it may outlive it. Dispose (or the
    /// finalizer) withdraws the node.
    /// </summary>
    public sealed class Announcement : IDisposable
    {
        private IntPtr native;

        /// <summary>
        /// Starts announcing <paramref name="node"/> with a TTL of
        /// <paramref name="ttlSeconds"/>; returns at once. A node the service
        /// could never take is refused at once (see <see cref="State"/>).
        /// </summary>
        /// <exception cref="ArgumentNullException">A null client or node.</exception>
        /// <exception cref="ObjectDisposedException">A disposed client.</exception>
        /// <exception cref="OutOfMemoryException">The library ran out of memory.</exception>
        public unsafe Announcement(Client client, ServiceNode node, int ttlSeconds = 10)
        {
            if (client == null) throw new ArgumentNullException("client");
            if (node == null) throw new ArgumentNullException("node");
            byte[] name = NativeMethods.ToUtf8(node.ServiceName ?? "");
            byte[] type = NativeMethods.ToUtf8(node.ServiceType ?? "");
            byte[] display = NativeMethods.ToUtf8(node.DisplayText ?? "");
            byte[] host = NativeMethods.ToUtf8(node.HostName ?? "");
            byte[] address = NativeMethods.ToUtf8(node.IPAddress ?? "");
            byte[] json = NativeMethods.ToUtf8(node.JSON ?? "");
            NativeMethods.Error error;
            fixed (byte* nameText = name, typeText = type, displayText = display, hostText = host,
                   addressText = address, jsonText = json)
            {
                NativeMethods.Node record = new NativeMethods.Node();
                record.ServiceName = (IntPtr)nameText;
                record.ServiceType = (IntPtr)typeText;
                record.DisplayText = (IntPtr)displayText;
                record.HostName = (IntPtr)hostText;
                record.IPAddress = (IntPtr)addressText;
                record.TCPPort = node.TCPPort;
                record.JSON = (IntPtr)jsonText;
                native = NativeMethods.zc_client_announce(client.Handle, ref record, ttlSeconds, out error);
            }
            if (native == IntPtr.Zero) throw new OutOfMemoryException(NativeMethods.MessageOf(ref error));
        }

        ~Announcement()
        {
            Withdraw();
        }

        /// <summary>Where the announcement stands.</summary>
        public AnnouncementState State
        {
            get { return WaitForAnswer(0); }
        }

        /// <summary>Why it was refused or is being retried; empty otherwise.</summary>
        public string Reason
        {
            get
            {
                NativeMethods.Error error;
                ReadState(0, out error);
                return NativeMethods.MessageOf(ref error);
            }
        }

        /// <summary>
        /// Waits until the first announcement has been answered (or has failed),
        /// at most <paramref name="milliseconds"/>, and returns the state then.
        /// </summary>
        public AnnouncementState WaitForAnswer(int milliseconds)
        {
            NativeMethods.Error error;
            return ReadState(milliseconds, out error);
        }

        /// <summary>Withdraws the node; later calls do nothing.</summary>
        public void Dispose()
        {
            Withdraw();
            GC.SuppressFinalize(this);
        }

        private AnnouncementState ReadState(int milliseconds, out NativeMethods.Error error)
        {
            error = new NativeMethods.Error();
            if (native == IntPtr.Zero) return AnnouncementState.Withdrawn;
            return (AnnouncementState)NativeMethods.zc_announcement_state_of(native, milliseconds, out error);
        }

        private void Withdraw()
        {
            IntPtr announcement = Interlocked.Exchange(ref native, IntPtr.Zero);
            if (announcement != IntPtr.Zero) NativeMethods.zc_announcement_withdraw(announcement);
        }
    }
}
