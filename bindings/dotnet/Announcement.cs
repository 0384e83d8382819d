using System;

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
        private readonly AnnouncementHandle handle;

        /// <summary>
        /// Starts announcing <paramref name="node"/> with a TTL of
        /// <paramref name="ttlSeconds"/>; returns at once. A node the service
        /// could never take is refused at once (see <see cref="State"/>).
        /// </summary>
        /// <exception cref="ArgumentNullException">A null client or node.</exception>
        /// <exception cref="ArgumentException">A text of the node holds a NUL character.</exception>
        /// <exception cref="ObjectDisposedException">A disposed client.</exception>
        /// <exception cref="ZeroConfigException">The library could not start announcing; the message says why.</exception>
        /// <exception cref="OutOfMemoryException">The library ran out of memory.</exception>
        public Announcement(Client client, ServiceNode node, int ttlSeconds = 10)
        {
            if (client == null) throw new ArgumentNullException(nameof(client));
            if (node == null) throw new ArgumentNullException(nameof(node));
            ClientHandle native = client.Handle;
            NativeMethods.Error error = new NativeMethods.Error();
            handle = NodeRecord.With(node, nameof(node), (ref NativeMethods.Node record) =>
                NativeMethods.zc_client_announce(native, ref record, ttlSeconds, out error));
            if (handle.IsInvalid) throw NativeMethods.ExceptionOf(ref error);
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

        /// <summary>
        /// Withdraws the node, returning once the withdrawal is written to the bus
        /// (at most the bus time-out, twice while a renewal is under way); later
        /// calls do nothing.
        /// </summary>
        public void Dispose()
        {
            handle.Dispose();
        }

        private AnnouncementState ReadState(int milliseconds, out NativeMethods.Error error)
        {
            error = new NativeMethods.Error();
            if (handle.IsClosed) return AnnouncementState.Withdrawn;
            return (AnnouncementState)NativeMethods.zc_announcement_state_of(handle, milliseconds, out error);
        }
    }
}
