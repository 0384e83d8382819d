using System;
using System.Collections.Generic;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// The client of the ZeroConfig service: the bus peer that knows which nodes
    /// offer which service types. It calls the native library libzeroconfig
    /// (the C interface), which does the work as its C++ form does.
    /// </summary>
    /// <remarks>
    /// Every call sends one request to "ZeroConfig" and waits at most
    /// <see cref="DefMSTimeOut"/> milliseconds. All calls of a process share one
    /// bus connection, made by the first call and kept until the process ends
    /// (a lost one is made anew by the next call). Calls from several threads
    /// are independent as long as each list is used by one thread at a time.
    /// Service types travel in
    /// Windows-1252: a character that code page lacks is sent as '?', and a
    /// service type ends at its first NUL character.
    /// </remarks>
    public class ZeroConfig
    {
        /// <summary>
        /// Asks for the nodes of <paramref name="ServiceType"/> and appends one
        /// record per node to <paramref name="arNode"/>, which is not cleared
        /// first. Returns the number of entries in the whole list, or 0 (with the
        /// list untouched) when no answer came: no bus, no service, no answer
        /// within the time-out, or the service's refusal of an answer too large
        /// for the bus.
        /// </summary>
        /// <exception cref="ArgumentNullException">A null service type or list.</exception>
        /// <exception cref="ZeroConfigException">
        /// An answer that is not valid JSON (the message names the fault and its
        /// byte offset, also in <see cref="ZeroConfigException.Offset"/>), or one
        /// of 512 MiB or more or of more than 1,000,000 nodes. The list is then
        /// left as it was.
        /// </exception>
        /// <exception cref="OutOfMemoryException">The native library ran out of memory.</exception>
        public static int Query(string ServiceType, List<ServiceNode> arNode)
        {
            QueryOutcome outcome;
            return Query(ServiceType, arNode, out outcome);
        }

        /// <summary>
        /// Query, and <paramref name="Outcome"/> tells how the exchange ended:
        /// Answered when the service answered (also without nodes), otherwise why
        /// no answer came. Throws as Query does.
        /// </summary>
        public static int Query(string ServiceType, List<ServiceNode> arNode, out QueryOutcome Outcome)
        {
            return Query(NativeMethods.zc_query, ServiceType, arNode, out Outcome);
        }

        /// <summary>Query through <paramref name="query"/>, the process's or a client's.</summary>
        internal static int Query(NativeMethods.Query query, string ServiceType, List<ServiceNode> arNode,
                                  out QueryOutcome Outcome)
        {
            if (ServiceType == null) throw new ArgumentNullException("ServiceType");
            if (arNode == null) throw new ArgumentNullException("arNode");
            byte[] serviceType = NativeMethods.ToUtf8(ServiceType);

            IntPtr list = NativeMethods.zc_node_list_new();
            if (list == IntPtr.Zero) throw new OutOfMemoryException();
            try
            {
                // A placeholder first entry tells an answer without nodes (count 1)
                // from no answer at all (count 0), as a fresh list cannot.
                NativeMethods.Node placeholder = new NativeMethods.Node();
                if (NativeMethods.zc_node_list_append(list, ref placeholder) != 0)
                {
                    throw new OutOfMemoryException();
                }
                NativeMethods.Error error;
                int count = query(serviceType, list, out error);
                if (count < 0) throw ExceptionOf(ref error);
                Outcome = OutcomeOf(error.Status);
                if (count == 0) return 0;

                ServiceNode[] nodes = new ServiceNode[count - 1];
                for (int i = 0; i < nodes.Length; ++i) nodes[i] = Read(list, i + 1);
                arNode.AddRange(nodes);
                return arNode.Count;
            }
            finally
            {
                NativeMethods.zc_node_list_free(list);
            }
        }

        /// <summary>
        /// Query, then removes every entry of the whole list (also those the caller
        /// had before) whose IsLocal is false. Returns the list's count. Throws as
        /// Query does, and the list is then not filtered.
        /// </summary>
        public static int QueryLocal(string ServiceType, List<ServiceNode> arNode)
        {
            QueryOutcome outcome;
            return QueryLocal(ServiceType, arNode, out outcome);
        }

        /// <summary>QueryLocal, and <paramref name="Outcome"/> tells how the exchange ended.</summary>
        public static int QueryLocal(string ServiceType, List<ServiceNode> arNode, out QueryOutcome Outcome)
        {
            Query(ServiceType, arNode, out Outcome);
            return KeepOnly(true, arNode);
        }

        /// <summary>
        /// Query, then removes every entry of the whole list whose IsLocal is true.
        /// Returns the list's count.
        /// </summary>
        public static int QueryRemote(string ServiceType, List<ServiceNode> arNode)
        {
            QueryOutcome outcome;
            return QueryRemote(ServiceType, arNode, out outcome);
        }

        /// <summary>QueryRemote, and <paramref name="Outcome"/> tells how the exchange ended.</summary>
        public static int QueryRemote(string ServiceType, List<ServiceNode> arNode, out QueryOutcome Outcome)
        {
            Query(ServiceType, arNode, out Outcome);
            return KeepOnly(false, arNode);
        }

        /// <summary>
        /// Sends the service the confirm command, which has no answer. True,
        /// whether or not the command arrived.
        /// </summary>
        /// <exception cref="OutOfMemoryException">The native library ran out of memory.</exception>
        public static bool Confirm()
        {
            if (NativeMethods.zc_confirm() == 0) throw new OutOfMemoryException();
            return true;
        }

        /// <summary>
        /// The time-out of every bus exchange in milliseconds (5000 unless set),
        /// one value for the whole process: set it while no call runs.
        /// </summary>
        public static int DefMSTimeOut
        {
            get { return NativeMethods.zc_time_out(); }
            set { NativeMethods.zc_set_time_out(value); }
        }

        /// <summary>
        /// Removes every entry of <paramref name="arNode"/> whose IsLocal differs from
        /// <paramref name="keepLocal"/>; the list's count.
        /// </summary>
        internal static int KeepOnly(bool keepLocal, List<ServiceNode> arNode)
        {
            arNode.RemoveAll(node => node.IsLocal != keepLocal);
            return arNode.Count;
        }

        /// <summary>The record at <paramref name="index"/> of a native list, as a new ServiceNode.</summary>
        internal static ServiceNode Read(IntPtr list, int index)
        {
            NativeMethods.Node node;
            NativeMethods.zc_node_list_get(list, new UIntPtr((uint)index), out node);
            return Record(ref node);
        }

        /// <summary>A native record as a new ServiceNode.</summary>
        internal static ServiceNode Record(ref NativeMethods.Node node)
        {
            ServiceNode record = new ServiceNode();
            record.ServiceName = NativeMethods.FromUtf8(node.ServiceName);
            record.ServiceType = NativeMethods.FromUtf8(node.ServiceType);
            record.DisplayText = NativeMethods.FromUtf8(node.DisplayText);
            record.HostName = NativeMethods.FromUtf8(node.HostName);
            record.IPAddress = NativeMethods.FromUtf8(node.IPAddress);
            record.IsLocal = node.IsLocal != 0;
            record.IsOnline = node.IsOnline != 0;
            record.TCPPort = node.TCPPort;
            record.JSON = NativeMethods.FromUtf8(node.JSON);
            return record;
        }

        /// <summary>The outcome a query's status (zc_status) tells.</summary>
        internal static QueryOutcome OutcomeOf(int status)
        {
            switch (status)
            {
                case NativeMethods.StatusOk: return QueryOutcome.Answered;
                case NativeMethods.StatusNoBus: return QueryOutcome.NoBus;
                case NativeMethods.StatusNoService: return QueryOutcome.NoService;
                case NativeMethods.StatusTimedOut: return QueryOutcome.TimedOut;
                case NativeMethods.StatusInvalidEndpoint: return QueryOutcome.InvalidEndpoint;
                case NativeMethods.StatusNotPermitted: return QueryOutcome.NotPermitted;
                case NativeMethods.StatusNotAuthorized: return QueryOutcome.NotAuthorized;
                case NativeMethods.StatusAnswerTooLarge: return QueryOutcome.AnswerTooLarge;
                default: return QueryOutcome.BusFailed;
            }
        }

        private static Exception ExceptionOf(ref NativeMethods.Error error)
        {
            string message = NativeMethods.MessageOf(ref error);
            if (error.Status == NativeMethods.StatusOutOfMemory) return new OutOfMemoryException(message);
            return new ZeroConfigException(message, error.Offset);
        }
    }
}
