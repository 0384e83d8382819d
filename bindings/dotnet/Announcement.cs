using System;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// Announces one node to the ZeroConfig service's live registry for as long
    /// as the object lives: the node is listed, and online, in the answers to
    /// queries for its type while the announcement is renewed. The C++
    /// Announcement of libzeroconfig: announced at once, renewed every third
    /// of its TTL by the library's one announcer thread, retried after no bus,
    /// no service or no answer, and stopped at a refusal. Made through a
    /// <see cref="Client"/>, it goes on the client's bus under its time-out and
    /// keeps what it needs of the client, so it may outlive it; otherwise on
    /// the bus of the static calls of <see cref="ZeroConfig"/>. Dispose (or,
    /// once it is unreachable, the finalizer) withdraws the node.
    /// </summary>
    /// <remarks>
    /// The node's ServiceType and ServiceName name it; DisplayText, HostName,
    /// IPAddress and TCPPort go as they are; JSON, when not empty, must be JSON
    /// text, the node's "Message"; IsLocal and IsOnline are the service's to
    /// set. A TCPPort outside 0 to 65535 and a node whose announcement would
    /// exceed the 8192 bytes the service takes are refused at once, before
    /// anything is sent; the service refuses what it cannot take, with its
    /// reason (an empty type or name, a TTL outside 1 to 3600 s, a node of its
    /// nodes file, a name another announcer keeps online, ...).
    /// </remarks>
    public sealed class Announcement : IDisposable
    {
        private readonly AnnouncementHandle handle;

        // Starts the native announcement of a record.
        private delegate AnnouncementHandle Start(ref NativeMethods.Node record, out NativeMethods.Error error);

        /// <summary>
        /// Starts announcing <paramref name="node"/> on the bus of the static calls,
        /// under <see cref="ZeroConfig.DefMSTimeOut"/> (both read now), with a TTL of
        /// <paramref name="ttlSeconds"/>; returns at once.
        /// </summary>
        /// <exception cref="ArgumentNullException">A null node.</exception>
        /// <exception cref="ArgumentException">A text of the node holds a NUL character.</exception>
        /// <exception cref="ZeroConfigException">The library could not start announcing; the message says why.</exception>
        /// <exception cref="OutOfMemoryException">The library ran out of memory.</exception>
        public Announcement(ServiceNode node, int ttlSeconds = 10)
            : this(node, (ref NativeMethods.Node record, out NativeMethods.Error error) =>
                             NativeMethods.zc_announce(ref record, ttlSeconds, out error))
        {
        }

        /// <summary>
        /// The same on <paramref name="client"/>'s bus, under its time-out (read now).
        /// </summary>
        /// <exception cref="ArgumentNullException">A null client or node.</exception>
        /// <exception cref="ArgumentException">A text of the node holds a NUL character.</exception>
        /// <exception cref="ObjectDisposedException">A disposed client.</exception>
        /// <exception cref="ZeroConfigException">The library could not start announcing; the message says why.</exception>
        /// <exception cref="OutOfMemoryException">The library ran out of memory.</exception>
        public Announcement(Client client, ServiceNode node, int ttlSeconds = 10)
            : this(node, StartOn(client, ttlSeconds))
        {
        }

        private Announcement(ServiceNode node, Start start)
        {
            if (node == null) throw new ArgumentNullException(nameof(node));
            NativeMethods.Error error = new NativeMethods.Error();
            handle = NodeRecord.With(node, nameof(node), (ref NativeMethods.Node record) => start(ref record, out error));
            if (handle.IsInvalid) throw NativeMethods.ExceptionOf(ref error);
        }

        private static Start StartOn(Client client, int ttlSeconds)
        {
            if (client == null) throw new ArgumentNullException(nameof(client));
            ClientHandle native = client.Handle;
            return (ref NativeMethods.Node record, out NativeMethods.Error error) =>
                NativeMethods.zc_client_announce(native, ref record, ttlSeconds, out error);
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
