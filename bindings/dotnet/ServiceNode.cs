namespace ORVA.ZeroConfig
{
    /// <summary>
    /// One service node as the ZeroConfig service reports it. A query appends one
    /// record per reported node to the caller's list; the caller owns the records.
    /// A new record holds null text, false and 0; a record filled by a query
    /// carries text, possibly empty, in every text field.
    /// </summary>
    public class ServiceNode
    {
        public string ServiceName;
        public string ServiceType;
        /// <summary>The node's display text; its host name when the service reports none.</summary>
        public string DisplayText;
        public string HostName;
        public string IPAddress;
        /// <summary>The service's local mark of the node; QueryLocal and QueryRemote filter on it.</summary>
        public bool IsLocal;
        public bool IsOnline;
        public int TCPPort;
        /// <summary>The node's "Message" member: its text, or its JSON text when it is not a string.</summary>
        public string JSON;
    }
}
