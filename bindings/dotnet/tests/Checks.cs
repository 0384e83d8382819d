// What the .NET tests share: checks that count failures instead of
// stopping, the harness's buses, the protocol's subjects, and small builders
// of records.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text.RegularExpressions;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using ORVA.ZeroConfig;

internal static class Checks
{
    private static int failures;

    internal static int Failures
    {
        get { return failures; }
    }

    internal static void Check(bool condition, string what)
    {
        if (condition) return;
        Console.Error.WriteLine("failed: " + what);
        Interlocked.Increment(ref failures);
    }

    internal static void CheckEqual<T>(T actual, T expected, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(actual, expected),
              what + ": got " + Show(actual) + ", expected " + Show(expected));
    }

    // Checks that `call` throws `TException`; the exception, or null.
    internal static TException Expect<TException>(Action call, string what) where TException : Exception
    {
        try
        {
            call();
        }
        catch (TException error)
        {
            return error;
        }
        catch (Exception error)
        {
            Check(false, what + " throws " + typeof(TException).Name + ", not " + error.GetType().Name);
            return null;
        }
        Check(false, what + " throws " + typeof(TException).Name);
        return null;
    }

    // Checks that `call` throws ArgumentNullException naming `parameter`.
    internal static void ExpectNullArgument(Action call, string parameter)
    {
        ArgumentNullException error = Expect<ArgumentNullException>(call, "null " + parameter);
        if (error != null) CheckEqual(error.ParamName, parameter, "the null argument");
    }

    private static string Show<T>(T value)
    {
        return value == null ? "null" : "\"" + value + "\"";
    }

    internal static string Hex(byte[] bytes)
    {
        StringBuilder hex = new StringBuilder();
        foreach (byte b in bytes) hex.Append(b.ToString("x2"));
        return hex.ToString();
    }

    // One byte per character of `text` (each below 256).
    internal static byte[] Bytes(string text)
    {
        byte[] bytes = new byte[text.Length];
        for (int i = 0; i < text.Length; ++i) bytes[i] = checked((byte)text[i]);
        return bytes;
    }

    internal static string Names(List<ServiceNode> nodes)
    {
        return string.Join(",", nodes.ConvertAll(node => node.ServiceName ?? "null").ToArray());
    }

    internal static ServiceNode Entry(string name, bool local)
    {
        ServiceNode node = new ServiceNode();
        node.ServiceName = name;
        node.IsLocal = local;
        return node;
    }

    // The URL of one of the harness's buses (ORVA_BUS_URL, ZEROCONFIG_TEST_NO_BUS, ...).
    internal static string Bus(string variable)
    {
        string url = Environment.GetEnvironmentVariable(variable);
        if (url == null) throw new InvalidOperationException("the harness sets no " + variable);
        return url;
    }

    // A subject of the protocol's C header, which the test names in
    // ZEROCONFIG_TEST_SUBJECTS_HEADER, by its macro's name (ZC_INBOX_START, ...).
    internal static string Subject(string macro)
    {
        string path = Environment.GetEnvironmentVariable("ZEROCONFIG_TEST_SUBJECTS_HEADER");
        if (path == null) throw new InvalidOperationException("the test sets no ZEROCONFIG_TEST_SUBJECTS_HEADER");
        string header = File.ReadAllText(path);
        Match define = Regex.Match(header, "^#define " + macro + " \"([^\"]*)\"$", RegexOptions.Multiline);
        if (!define.Success) throw new InvalidOperationException("the protocol's C header has no " + macro);
        return define.Groups[1].Value;
    }

    // What a watch's reason says on a bus that refuses it its subscriptions.
    internal static string BeatsRefused()
    {
        return "the bus refused the subscription to \"" + Subject("ZC_WATCH_BEAT_SUBJECT") + "\"";
    }

    [DllImport("libc", EntryPoint = "setenv")]
    private static extern int SetEnv(string name, string value, int overwrite);

    // Points the static calls (the native library reads the process
    // environment itself) at `url` for the duration of `body`.
    internal static void OnBus(string url, Action body)
    {
        string saved = Bus("ORVA_BUS_URL");
        SetEnv("ORVA_BUS_URL", url, 1);
        try
        {
            body();
        }
        finally
        {
            SetEnv("ORVA_BUS_URL", saved, 1);
        }
    }
}
