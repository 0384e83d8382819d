namespace ORVA.ZeroConfig
{
    /// <summary>The service's verdict on a withdrawal, and how the exchange ended.</summary>
    public sealed class WithdrawalVerdict
    {
        internal WithdrawalVerdict(QueryOutcome outcome, bool accepted, bool retry, bool notFound, string reason)
        {
            Outcome = outcome;
            Accepted = accepted;
            Retry = retry;
            NotFound = notFound;
            Reason = reason;
        }

        /// <summary>Answered once the service answered, otherwise why no answer came.</summary>
        public QueryOutcome Outcome { get; }

        /// <summary>The service removed the node, or held no such node; only ever true once it answered.</summary>
        public bool Accepted { get; }

        /// <summary>Refused for the moment only: the same request may succeed later.</summary>
        public bool Retry { get; }

        /// <summary>Accepted, but the service held no such announced node.</summary>
        public bool NotFound { get; }

        /// <summary>Why the service refused it; empty otherwise.</summary>
        public string Reason { get; }
    }
}
