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
        /// <summary>The node's name, unique within its service type.</summary>
        public string ServiceName;
        /// <summary>The service type the node offers (see <see cref="ServiceTypeID"/>).</summary>
        public string ServiceType;
        /// <summary>The node's display text; its host name when the service reports none.</summary>
        public string DisplayText;
        /// <summary>The name of the node's host.</summary>
        public string HostName;
        /// <summary>The address the node is reached at.</summary>
        public string IPAddress;
        /// <summary>The service's local mark of the node; QueryLocal and QueryRemote filter on it.</summary>
        public bool IsLocal;
        /// <summary>False once an announced node's TTL passed without renewal.</summary>
        public bool IsOnline;
        /// <summary>The TCP port the node's service listens on.</summary>
        public int TCPPort;
        /// <summary>The node's "Message" member: its text, or its JSON text when it is not a string.</summary>
        public string JSON;
    }
}
