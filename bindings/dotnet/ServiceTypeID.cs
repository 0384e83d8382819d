namespace ORVA.ZeroConfig
{
    /// <summary>
    /// The service types a caller usually asks for. A query sends its service
    /// type as it stands; any other text is just as valid.
    /// </summary>
    public class ServiceTypeID
    {
        public const string Kelvo = "orva,Kelvo";
        public const string Drevo = "orva,Drevo";
        public const string Quam = "orva,Quam";
        public const string Silbo = "orva,Silbo";
        public const string Nerat = "orva-Nerat";
        public const string Ustrel = "orva,Ustrel";
        public const string Mabri = "orva-Mabri";
        public const string MabriHardware = "orva-Mabri,Hardware";
    }
}
