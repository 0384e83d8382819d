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
    /// (a lost one is made anew by the next call); the bus is the one
    /// ORVA_BUS_URL names (nats://127.0.0.1:53053 unless set). Calls from
    /// several threads are independent as long as each list is used by one
    /// thread at a time. Service types travel in Windows-1252: a character that
    /// code page lacks is sent as '?', and a service type ends at its first NUL
    /// character. A <see cref="Client"/> offers the same calls on a bus of its own.
    /// </remarks>
    public static class ZeroConfig
    {
        /// <summary>
        /// Asks for the nodes of <paramref name="serviceType"/> and appends one
        /// record per node to <paramref name="nodes"/>, which is not cleared
        /// first. Returns the number of entries in the whole list after an
        /// answer (also one without nodes), or 0 with the list untouched when no
        /// answer came: no bus, no service, no answer within the time-out, a
        /// refusal by the bus, or the service's refusal of an answer too large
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
        public static int Query(string serviceType, List<ServiceNode> nodes)
        {
            QueryOutcome outcome;
            return Query(serviceType, nodes, out outcome);
        }

        /// <summary>
        /// Query, and <paramref name="outcome"/> tells how the exchange ended:
        /// Answered when the service answered (also without nodes), otherwise why
        /// no answer came. Throws as Query does.
        /// </summary>
        public static int Query(string serviceType, List<ServiceNode> nodes, out QueryOutcome outcome)
        {
            return NodeQuery.Run(NativeMethods.zc_query, serviceType, nodes, out outcome);
        }

        /// <summary>
        /// Query, then removes every entry of the whole list (also those the caller
        /// had before) whose IsLocal is false. Returns the list's count. Throws as
        /// Query does, and the list is then not filtered.
        /// </summary>
        public static int QueryLocal(string serviceType, List<ServiceNode> nodes)
        {
            QueryOutcome outcome;
            return QueryLocal(serviceType, nodes, out outcome);
        }

        /// <summary>QueryLocal, and <paramref name="outcome"/> tells how the exchange ended.</summary>
        public static int QueryLocal(string serviceType, List<ServiceNode> nodes, out QueryOutcome outcome)
        {
            Query(serviceType, nodes, out outcome);
            return NodeQuery.KeepOnly(true, nodes);
        }

        /// <summary>
        /// Query, then removes every entry of the whole list whose IsLocal is true.
        /// Returns the list's count.
        /// </summary>
        public static int QueryRemote(string serviceType, List<ServiceNode> nodes)
        {
            QueryOutcome outcome;
            return QueryRemote(serviceType, nodes, out outcome);
        }

        /// <summary>QueryRemote, and <paramref name="outcome"/> tells how the exchange ended.</summary>
        public static int QueryRemote(string serviceType, List<ServiceNode> nodes, out QueryOutcome outcome)
        {
            Query(serviceType, nodes, out outcome);
            return NodeQuery.KeepOnly(false, nodes);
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

        /// <summary>The version of the native library, "MAJOR.MINOR.PATCH".</summary>
        public static string Version
        {
            get { return NativeMethods.FromUtf8(NativeMethods.zc_version()); }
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
    }
}
