// The public surface as .NET callers see it: ServiceNode and ServiceTypeID
// exactly as specified, the assembly's attributes, a static ZeroConfig, and
// camelCase parameters throughout.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using ORVA.ZeroConfig;
using static Checks;

internal static class SurfaceTests
{
    internal static void Run()
    {
        RecordsAreAsSpecified();
        TheAssemblyDescribesItself();
        ParametersAreCamelCase();
    }

    private static void RecordsAreAsSpecified()
    {
        ServiceNode node = new ServiceNode();
        Check(node.ServiceName == null && node.ServiceType == null && node.DisplayText == null &&
              node.HostName == null && node.IPAddress == null && node.JSON == null,
              "a new record holds null text");
        Check(!node.IsLocal && !node.IsOnline && node.TCPPort == 0, "a new record holds false and 0");

        string[] order = { "ServiceName", "ServiceType", "DisplayText", "HostName", "IPAddress",
                           "IsLocal", "IsOnline", "TCPPort", "JSON" };
        Type[] types = { typeof(string), typeof(string), typeof(string), typeof(string),
                         typeof(string), typeof(bool), typeof(bool), typeof(int), typeof(string) };
        FieldInfo[] fields = typeof(ServiceNode).GetFields(BindingFlags.Public | BindingFlags.Instance);
        CheckEqual(fields.Length, order.Length, "ServiceNode field count");
        for (int i = 0; i < fields.Length && i < order.Length; ++i)
        {
            CheckEqual(fields[i].Name, order[i], "ServiceNode field " + i);
            CheckEqual(fields[i].FieldType, types[i], "type of " + order[i]);
        }

        string[,] constants = {
            { "Kelvo", "orva,Kelvo" }, { "Drevo", "orva,Drevo" }, { "Quam", "orva,Quam" },
            { "Silbo", "orva,Silbo" }, { "Nerat", "orva-Nerat" }, { "Ustrel", "orva,Ustrel" },
            { "Mabri", "orva-Mabri" }, { "MabriHardware", "orva-Mabri,Hardware" } };
        FieldInfo[] members = typeof(ServiceTypeID).GetFields(BindingFlags.Public | BindingFlags.Static);
        CheckEqual(members.Length, constants.GetLength(0), "ServiceTypeID member count");
        for (int i = 0; i < members.Length && i < constants.GetLength(0); ++i)
        {
            CheckEqual(members[i].Name, constants[i, 0], "ServiceTypeID member " + i);
            Check(members[i].IsLiteral, constants[i, 0] + " is const");
            CheckEqual((string)members[i].GetValue(null), constants[i, 1], "ServiceTypeID." + constants[i, 0]);
        }
    }

    private static void TheAssemblyDescribesItself()
    {
        Assembly assembly = typeof(ZeroConfig).Assembly;
        CheckEqual(assembly.GetName().Name, "ORVA.ZeroConfig", "assembly name");
        CheckEqual(assembly.ImageRuntimeVersion, "v4.0.30319", "runtime version");
        object[] cls = assembly.GetCustomAttributes(typeof(CLSCompliantAttribute), false);
        Check(cls.Length == 1 && ((CLSCompliantAttribute)cls[0]).IsCompliant, "CLS-compliant");
        object[] com = assembly.GetCustomAttributes(typeof(ComVisibleAttribute), false);
        Check(com.Length == 1 && !((ComVisibleAttribute)com[0]).Value, "hidden from COM");
        Check(typeof(ZeroConfig).IsAbstract && typeof(ZeroConfig).IsSealed, "ZeroConfig is a static class");
        CheckEqual(ZeroConfig.DefMSTimeOut, 5000, "default time-out");
    }

    // Every parameter of a public constructor or method begins in lower case.
    private static void ParametersAreCamelCase()
    {
        const BindingFlags declared =
            BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static | BindingFlags.DeclaredOnly;
        foreach (Type type in typeof(ZeroConfig).Assembly.GetExportedTypes())
        {
            MethodBase[] calls = type.GetMethods(declared).Cast<MethodBase>()
                                     .Concat(type.GetConstructors(declared)).ToArray();
            foreach (MethodBase call in calls)
            {
                foreach (ParameterInfo parameter in call.GetParameters())
                {
                    Check(char.IsLower(parameter.Name[0]),
                          type.Name + "." + call.Name + " takes " + parameter.Name);
                }
            }
        }
    }
}
