namespace ORVA.ZeroConfig
{
    /// <summary>
    /// The service types a caller usually asks for. A query sends its service
    /// type as it stands; any other text is just as valid.
    /// </summary>
    public class ServiceTypeID
    {
        /// <summary>"orva,Kelvo".</summary>
        public const string Kelvo = "orva,Kelvo";
        /// <summary>"orva,Drevo".</summary>
        public const string Drevo = "orva,Drevo";
        /// <summary>"orva,Quam".</summary>
        public const string Quam = "orva,Quam";
        /// <summary>"orva,Silbo".</summary>
        public const string Silbo = "orva,Silbo";
        /// <summary>"orva-Nerat".</summary>
        public const string Nerat = "orva-Nerat";
        /// <summary>"orva,Ustrel".</summary>
        public const string Ustrel = "orva,Ustrel";
        /// <summary>"orva-Mabri".</summary>
        public const string Mabri = "orva-Mabri";
        /// <summary>"orva-Mabri,Hardware".</summary>
        public const string MabriHardware = "orva-Mabri,Hardware";
    }
}
