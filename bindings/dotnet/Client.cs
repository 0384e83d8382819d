using System;
using System.Collections.Generic;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// A client of the ZeroConfig service on one bus, configured by its options
    /// alone: it reads no environment variable for what they set, so clients of
    /// several buses live side by side in one process. The C++ Client of
    /// libzeroconfig.
    /// </summary>
    /// <remarks>
    /// Query, QueryLocal, QueryRemote and Confirm keep the contracts of the
    /// static calls of <see cref="ZeroConfig"/>, and ServiceTypes and Withdraw
    /// those of <see cref="ServiceAdministration"/>, on the client's bus and
    /// under its time-out. The client connects on its first call and owns that
    /// connection. Watches and announcements made through the client keep it:
    /// they may outlive the client, and the connection closes once the client
    /// is disposed (or finalized) and they are gone. Calls may come from any
    /// number of threads; a call on a disposed client throws
    /// ObjectDisposedException.
    /// </remarks>
    public sealed class Client : IDisposable
    {
        private readonly ClientHandle handle;

        /// <summary>A client with every default: see <see cref="ClientOptions"/>.</summary>
        public Client() : this(new ClientOptions())
        {
        }

        /// <summary>A client for <paramref name="options"/>, which are copied.</summary>
        /// <exception cref="ArgumentNullException">Null options.</exception>
        /// <exception cref="OutOfMemoryException">The native library ran out of memory.</exception>
        public unsafe Client(ClientOptions options)
        {
            if (options == null) throw new ArgumentNullException(nameof(options));
            byte[] urls = OptionalUtf8(options.Urls);
            byte[] name = OptionalUtf8(options.Name);
            byte[] inboxPrefix = OptionalUtf8(options.InboxPrefix);
            int milliseconds = options.Timeout < TimeSpan.Zero
                                   ? -1
                                   : (int)Math.Min(Math.Ceiling(options.Timeout.TotalMilliseconds), int.MaxValue);
            NativeMethods.Error error;
            fixed (byte* urlsText = urls, nameText = name, prefixText = inboxPrefix)
            {
                NativeMethods.ClientOptions native = new NativeMethods.ClientOptions();
                native.Urls = urlsText;
                native.TimeoutMs = milliseconds;
                native.Name = nameText;
                native.InboxPrefix = prefixText;
                handle = NativeMethods.zc_client_new(ref native, out error);
            }
            if (handle.IsInvalid) throw NativeMethods.ExceptionOf(ref error);
        }

        /// <summary>See <see cref="ZeroConfig.Query(string, List{ServiceNode})"/>.</summary>
        public int Query(string serviceType, List<ServiceNode> nodes)
        {
            QueryOutcome outcome;
            return Query(serviceType, nodes, out outcome);
        }

        /// <summary>See <see cref="ZeroConfig.Query(string, List{ServiceNode}, out QueryOutcome)"/>.</summary>
        public int Query(string serviceType, List<ServiceNode> nodes, out QueryOutcome outcome)
        {
            ClientHandle client = Handle;
            return NodeQuery.Run(
                (byte[] type, NodeListHandle list, out NativeMethods.Error error) =>
                    NativeMethods.zc_client_query(client, type, list, out error),
                serviceType, nodes, out outcome);
        }

        /// <summary>See <see cref="ZeroConfig.QueryLocal(string, List{ServiceNode})"/>.</summary>
        public int QueryLocal(string serviceType, List<ServiceNode> nodes)
        {
            QueryOutcome outcome;
            return QueryLocal(serviceType, nodes, out outcome);
        }

        /// <summary>QueryLocal, and <paramref name="outcome"/> tells how the exchange ended.</summary>
        public int QueryLocal(string serviceType, List<ServiceNode> nodes, out QueryOutcome outcome)
        {
            Query(serviceType, nodes, out outcome);
            return NodeQuery.KeepOnly(true, nodes);
        }

        /// <summary>See <see cref="ZeroConfig.QueryRemote(string, List{ServiceNode})"/>.</summary>
        public int QueryRemote(string serviceType, List<ServiceNode> nodes)
        {
            QueryOutcome outcome;
            return QueryRemote(serviceType, nodes, out outcome);
        }

        /// <summary>QueryRemote, and <paramref name="outcome"/> tells how the exchange ended.</summary>
        public int QueryRemote(string serviceType, List<ServiceNode> nodes, out QueryOutcome outcome)
        {
            Query(serviceType, nodes, out outcome);
            return NodeQuery.KeepOnly(false, nodes);
        }

        /// <summary>See <see cref="ZeroConfig.Confirm"/>.</summary>
        public bool Confirm()
        {
            if (NativeMethods.zc_client_confirm(Handle) == 0) throw new OutOfMemoryException();
            return true;
        }

        /// <summary>See <see cref="ServiceAdministration.ServiceTypes"/>: on the client's bus.</summary>
        public ServiceTypeList ServiceTypes()
        {
            ClientHandle client = Handle;
            return ServiceAdministration.ListedBy((out NativeMethods.Error error) =>
                                                      NativeMethods.zc_client_types(client, out error));
        }

        /// <summary>See <see cref="ServiceAdministration.Withdraw"/>: on the client's bus.</summary>
        public WithdrawalVerdict Withdraw(string serviceType, string serviceName)
        {
            ClientHandle client = Handle;
            return ServiceAdministration.WithdrawnBy(
                (byte[] type, byte[] name, out NativeMethods.Withdrawal verdict, out NativeMethods.Error error) =>
                    NativeMethods.zc_client_withdraw(client, type, name, out verdict, out error),
                serviceType, serviceName);
        }

        /// <summary>Lets go of the client; later calls throw ObjectDisposedException.</summary>
        public void Dispose()
        {
            handle.Dispose();
        }

        /// <summary>The native client, for the calls, watches and announcements made through it.</summary>
        internal ClientHandle Handle
        {
            get
            {
                if (handle.IsClosed) throw new ObjectDisposedException(nameof(Client));
                return handle;
            }
        }

        private static byte[] OptionalUtf8(string text)
        {
            return string.IsNullOrEmpty(text) ? null : NativeMethods.ToUtf8(text);
        }
    }
}
