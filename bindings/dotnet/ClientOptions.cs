using System;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// How a <see cref="Client"/> reaches its bus. Every member is optional: a
    /// null, empty or zero member takes the value the static calls of
    /// <see cref="ZeroConfig"/> would use.
    /// </summary>
    public sealed class ClientOptions
    {
        /// <summary>
        /// The NATS URL, or a comma-separated list, of the client's bus, in the
        /// form ORVA_BUS_URL takes. Empty: ORVA_BUS_URL when the client is
        /// made, else nats://127.0.0.1:53053.
        /// </summary>
        public string Urls { get; set; }

        /// <summary>
        /// The time-out of every call. Zero: <see cref="ZeroConfig.DefMSTimeOut"/>,
        /// read at each call; below zero, every call times out at once.
        /// </summary>
        public TimeSpan Timeout { get; set; }

        /// <summary>
        /// The connection's name in the bus server's monitoring; it must hold
        /// no secret. Empty: "ZC.Client &lt;program&gt;[&lt;pid&gt;]".
        /// </summary>
        public string Name { get; set; }

        /// <summary>
        /// The prefix of the inboxes answers come back to, in the form
        /// ORVA_BUS_INBOX_PREFIX takes. Empty: ORVA_BUS_INBOX_PREFIX when the
        /// client is made, else "_INBOX".
        /// </summary>
        public string InboxPrefix { get; set; }
    }
}
