using System;
using System.Runtime.InteropServices;
using System.Text;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// The C interface of libzeroconfig (zeroconfig/zeroconfig.h) and the UTF-8
    /// conversions across it. Text is marshalled by hand: the runtime's own
    /// string marshalling is not UTF-8 on every platform.
    /// </summary>
    internal static unsafe class NativeMethods
    {
        private const string Library = "zeroconfig";

        internal const int StatusOk = 0;
        internal const int StatusOutOfMemory = 3;
        internal const int StatusNoBus = 6;
        internal const int StatusNoService = 7;
        internal const int StatusTimedOut = 8;
        internal const int StatusInvalidEndpoint = 10;
        internal const int StatusNotPermitted = 11;
        internal const int StatusNotAuthorized = 12;
        internal const int StatusAnswerTooLarge = 13;
        private const int MessageSize = 256;

        /// <summary>zc_node: the texts point into the native list.</summary>
        [StructLayout(LayoutKind.Sequential)]
        internal struct Node
        {
            internal IntPtr ServiceName;
            internal IntPtr ServiceType;
            internal IntPtr DisplayText;
            internal IntPtr HostName;
            internal IntPtr IPAddress;
            internal byte IsLocal;
            internal byte IsOnline;
            internal int TCPPort;
            internal IntPtr JSON;
        }

        /// <summary>zc_error.</summary>
        [StructLayout(LayoutKind.Sequential)]
        internal struct Error
        {
            internal int Status;
            internal long Offset;
            internal fixed byte Message[MessageSize];
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern NodeListHandle zc_node_list_new();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void zc_node_list_free(IntPtr list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern byte zc_node_list_get(NodeListHandle list, UIntPtr index, out Node node);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_node_list_append(NodeListHandle list, ref Node node);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_query(byte[] serviceType, NodeListHandle list, out Error error);

        /// <summary>zc_watch_handler.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void WatchHandler(IntPtr context, WatchEvent watchEvent, ref Node node);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern WatchHandle zc_watch_start(byte[] serviceType, WatchHandler handler,
                                                     IntPtr context, out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void zc_watch_stop(IntPtr watch);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_watch_refusal(WatchHandle watch, out Error error);

        /// <summary>zc_client_options: the texts NUL-terminated UTF-8, pinned by the caller.</summary>
        [StructLayout(LayoutKind.Sequential)]
        internal struct ClientOptions
        {
            internal byte* Urls;
            internal int TimeoutMs;
            internal byte* Name;
            internal byte* InboxPrefix;
        }

        /// <summary>A query of the C interface on a list, with its error.</summary>
        internal delegate int Query(byte[] serviceType, NodeListHandle list, out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern ClientHandle zc_client_new(ref ClientOptions options, out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void zc_client_free(IntPtr client);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_client_query(ClientHandle client, byte[] serviceType, NodeListHandle list,
                                                   out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern byte zc_client_confirm(ClientHandle client);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern WatchHandle zc_client_watch_start(ClientHandle client, byte[] serviceType,
                                                            WatchHandler handler, IntPtr context,
                                                            out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern AnnouncementHandle zc_client_announce(ClientHandle client, ref Node node, int ttlSeconds,
                                                         out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_announcement_state_of(AnnouncementHandle announcement, int waitMs, out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern AnnouncementHandle zc_announce(ref Node node, int ttlSeconds, out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void zc_announcement_withdraw(IntPtr announcement);

        /// <summary>zc_type_count: the text points into the native list.</summary>
        [StructLayout(LayoutKind.Sequential)]
        internal struct TypeCount
        {
            internal IntPtr ServiceType;
            internal int NodeCount;
        }

        /// <summary>A list of types of the C interface, with its error.</summary>
        internal delegate TypeListHandle ListTypes(out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern TypeListHandle zc_types(out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern TypeListHandle zc_client_types(ClientHandle client, out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void zc_type_list_free(IntPtr list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr zc_type_list_count(TypeListHandle list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern byte zc_type_list_get(TypeListHandle list, UIntPtr index, out TypeCount type);

        /// <summary>zc_withdrawal.</summary>
        [StructLayout(LayoutKind.Sequential)]
        internal struct Withdrawal
        {
            internal byte Accepted;
            internal byte Retry;
            internal byte NotFound;
            internal fixed byte Reason[MessageSize];
        }

        /// <summary>A withdrawal of the C interface, with its verdict and error.</summary>
        internal delegate int Withdraw(byte[] serviceType, byte[] serviceName, out Withdrawal verdict,
                                       out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_withdraw(byte[] serviceType, byte[] serviceName, out Withdrawal verdict,
                                               out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_client_withdraw(ClientHandle client, byte[] serviceType, byte[] serviceName,
                                                      out Withdrawal verdict, out Error error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr zc_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern byte zc_confirm();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int zc_time_out();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void zc_set_time_out(int milliseconds);

        /// <summary>
        /// The UTF-8 bytes of <paramref name="text"/> up to its first NUL
        /// character, NUL-terminated.
        /// </summary>
        internal static byte[] ToUtf8(string text)
        {
            int end = text.IndexOf('\0');
            if (end >= 0) text = text.Substring(0, end);
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        /// <summary>
        /// The UTF-8 bytes of all of <paramref name="text"/>, NUL-terminated, for a
        /// text that names something and so must not be cut short.
        /// </summary>
        /// <exception cref="ArgumentException">
        /// The text, <paramref name="what"/> of <paramref name="parameter"/>, holds a NUL character.
        /// </exception>
        internal static byte[] WholeUtf8(string text, string what, string parameter)
        {
            if (text.IndexOf('\0') >= 0) throw new ArgumentException(what + " holds a NUL character", parameter);
            return ToUtf8(text);
        }

        /// <summary>The NUL-terminated UTF-8 text at <paramref name="text"/>.</summary>
        internal static string FromUtf8(IntPtr text)
        {
            return FromUtf8((byte*)text);
        }

        internal static string FromUtf8(byte* text)
        {
            int length = 0;
            while (text[length] != 0) ++length;
            return length == 0 ? string.Empty : new string((sbyte*)text, 0, length, Encoding.UTF8);
        }

        /// <summary>The message of a failed call.</summary>
        internal static string MessageOf(ref Error error)
        {
            fixed (byte* message = error.Message)
            {
                return FromUtf8(message);
            }
        }

        /// <summary>
        /// The exception of a failed call: OutOfMemoryException when memory ran
        /// out, else a ZeroConfigException with the library's reason.
        /// </summary>
        internal static Exception ExceptionOf(ref Error error)
        {
            string message = MessageOf(ref error);
            if (error.Status == StatusOutOfMemory) return new OutOfMemoryException(message);
            return new ZeroConfigException(message, error.Offset);
        }

        /// <summary>True for a status that tells why the service gave no answer.</summary>
        internal static bool IsNoAnswer(int status)
        {
            return status >= StatusNoBus && status <= StatusAnswerTooLarge;
        }

        /// <summary>The outcome a status (zc_status) of an exchange with the service tells.</summary>
        internal static QueryOutcome OutcomeOf(int status)
        {
            switch (status)
            {
                case StatusOk: return QueryOutcome.Answered;
                case StatusNoBus: return QueryOutcome.NoBus;
                case StatusNoService: return QueryOutcome.NoService;
                case StatusTimedOut: return QueryOutcome.TimedOut;
                case StatusInvalidEndpoint: return QueryOutcome.InvalidEndpoint;
                case StatusNotPermitted: return QueryOutcome.NotPermitted;
                case StatusNotAuthorized: return QueryOutcome.NotAuthorized;
                case StatusAnswerTooLarge: return QueryOutcome.AnswerTooLarge;
                default: return QueryOutcome.BusFailed;
            }
        }
    }
}
