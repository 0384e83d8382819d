namespace ORVA.ZeroConfig
{
    /// <summary>One service type the service knows, with the number of its nodes.</summary>
    public sealed class ServiceTypeCount
    {
        internal ServiceTypeCount(string serviceType, int nodeCount)
        {
            ServiceType = serviceType;
            NodeCount = nodeCount;
        }

        /// <summary>The service type.</summary>
        public string ServiceType { get; }

        /// <summary>The number of its nodes, of the nodes file and announced.</summary>
        public int NodeCount { get; }
    }
}
