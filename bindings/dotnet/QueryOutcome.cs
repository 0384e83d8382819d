namespace ORVA.ZeroConfig
{
    /// <summary>
    /// How a query's exchange with the service ended, for a caller that needs
    /// to tell "no nodes" from "nobody answered".
    /// </summary>
    public enum QueryOutcome
    {
        /// <summary>The service answered (its answer may list no nodes).</summary>
        Answered,
        /// <summary>No bus could be reached at the endpoint.</summary>
        NoBus,
        /// <summary>The bus knows no ZeroConfig service.</summary>
        NoService,
        /// <summary>No answer within the time-out.</summary>
        TimedOut,
        /// <summary>The bus failed otherwise: TLS, a lost connection.</summary>
        BusFailed,
        /// <summary>
        /// ORVA_BUS_URL is not a usable list (a scheme other than nats:// and
        /// tls://, or both in one list), or ORVA_BUS_INBOX_PREFIX is not an
        /// inbox prefix the service answers.
        /// </summary>
        InvalidEndpoint,
        /// <summary>
        /// The bus's permissions refused the publication of the request or the
        /// subscription to its inbox; the call ended at once.
        /// </summary>
        NotPermitted,
        /// <summary>The bus refused the login; the call ended at once.</summary>
        NotAuthorized,
        /// <summary>
        /// The service has the nodes, but their answer is larger than the bus
        /// carries in one message (its max_payload), so it refused to send it.
        /// </summary>
        AnswerTooLarge
    }
}
