using System;
using System.Threading;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// Follows one service type as it changes: every node of the type as a
    /// query lists it (Present), then InSync, then each change as it happens;
    /// after a lost connection or service, LostSync, the differences and
    /// InSync again; a watch the bus refuses reports Refused and ends (see
    /// <see cref="Refusal"/>). The C++ Watch of libzeroconfig: the handler runs on the
    /// library's one thread for watches, one call at a time, and must not
    /// throw. Dispose (or the finalizer) stops it, returning once no call of
    /// the handler runs or will run (at once from inside the handler).
    /// </summary>
    public sealed class Watch : IDisposable
    {
        private readonly WatchHandle handle;

        /// <summary>Starts following <paramref name="serviceType"/>; returns at once.</summary>
        /// <exception cref="ArgumentNullException">A null type or handler.</exception>
        /// <exception cref="ZeroConfigException">The library could not start the watch; the message says why.</exception>
        /// <exception cref="OutOfMemoryException">The library ran out of memory.</exception>
        public Watch(string serviceType, Action<WatchEvent, ServiceNode> handler)
            : this(serviceType, handler, null)
        {
        }

        /// <summary>
        /// The same on <paramref name="client"/>'s bus, each sync waiting at most its
        /// time-out. The watch keeps what it needs of the client: it may outlive it.
        /// </summary>
        /// <exception cref="ArgumentNullException">A null client, type or handler.</exception>
        /// <exception cref="ObjectDisposedException">A disposed client.</exception>
        /// <exception cref="ZeroConfigException">The library could not start the watch; the message says why.</exception>
        /// <exception cref="OutOfMemoryException">The library ran out of memory.</exception>
        public Watch(Client client, string serviceType, Action<WatchEvent, ServiceNode> handler)
            : this(serviceType, handler, HandleOf(client))
        {
        }

        // Starts the watch on `client`'s bus, or the process's when null.
        private Watch(string serviceType, Action<WatchEvent, ServiceNode> handler, ClientHandle client)
        {
            if (serviceType == null) throw new ArgumentNullException(nameof(serviceType));
            if (handler == null) throw new ArgumentNullException(nameof(handler));
            NativeMethods.WatchHandler callback = (IntPtr context, WatchEvent watchEvent, ref NativeMethods.Node node) =>
            {
                // The library's thread joins the runtime with its first call; as a
                // background thread, which the runtime does not wait for at exit.
                Thread.CurrentThread.IsBackground = true;
                handler(watchEvent, NodeRecord.FromNative(ref node));
            };
            NativeMethods.Error error;
            byte[] type = NativeMethods.ToUtf8(serviceType);
            handle = client == null
                         ? NativeMethods.zc_watch_start(type, callback, IntPtr.Zero, out error)
                         : NativeMethods.zc_client_watch_start(client, type, callback, IntPtr.Zero, out error);
            if (handle.IsInvalid) throw NativeMethods.ExceptionOf(ref error);
            handle.Callback = callback;
            GC.KeepAlive(callback);
        }

        private static ClientHandle HandleOf(Client client)
        {
            if (client == null) throw new ArgumentNullException(nameof(client));
            return client.Handle;
        }

        /// <summary>
        /// What keeps the watch from following, as its last InSync, LostSync or Refused told
        /// (set before the handler's call of it): NotPermitted or NotAuthorized for good once
        /// Refused; AnswerTooLarge from a LostSync of a sync the service refused until the
        /// next InSync; else Answered, and once disposed.
        /// </summary>
        public QueryOutcome Refusal
        {
            get
            {
                NativeMethods.Error error;
                return ReadRefusal(out error);
            }
        }

        /// <summary>
        /// The same in words ("the bus refused the login", "the service refused to send its
        /// answer of 10000 nodes in 2100042 bytes, ..."); empty when Refusal is Answered.
        /// </summary>
        public string Reason
        {
            get
            {
                NativeMethods.Error error;
                return ReadRefusal(out error) == QueryOutcome.Answered
                           ? string.Empty
                           : NativeMethods.MessageOf(ref error);
            }
        }

        /// <summary>
        /// Stops the watch, returning once no call of the handler runs or will run
        /// (at once from inside the handler); later calls do nothing.
        /// </summary>
        public void Dispose()
        {
            handle.Dispose();
        }

        private QueryOutcome ReadRefusal(out NativeMethods.Error error)
        {
            error = new NativeMethods.Error();
            if (handle.IsClosed) return QueryOutcome.Answered;
            return NativeMethods.OutcomeOf(NativeMethods.zc_watch_refusal(handle, out error));
        }
    }
}
