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
        /// <summary>The bus failed otherwise: refused login, TLS, a lost connection.</summary>
        BusFailed,
        /// <summary>
        /// ORVA_BUS_URL is not a usable list: a scheme other than nats:// and
        /// tls://, or both in one list.
        /// </summary>
        InvalidEndpoint
    }
}
